// piController: the output held within its limits, the integral that stops
// while a limit holds, the limits as state events in Model Exchange and as
// landings inside a co-simulation step.
#include "fmu_fixture.h"
#include "model/piController/piController_guid.h"

namespace {

constexpr fmi2ValueReference kSetpoint = 1, kTemperature = 2, kHeatFlow = 3, kIntegral = 4, kIntegralDer = 5,
                             kHeatFlowMin = 8, kHeatFlowMax = 9, kLimit = 0;
// The gap past a limit at which it is taken: a thousandth of the default range.
constexpr double kBand = 15e-3;

class PiController : public FmuTest {
protected:
    PiController() : FmuTest(PICONTROLLER_SO, PICONTROLLER_GUID) {}

    // Initialized with the inputs (and the integral's start); default gain 4 W/K,
    // reset time 1 s, limits -5 and 10 W.
    fmi2Component start(fmi2Type type, double setpoint, double temperature, double integral = 0.0) {
        fmi2Component c = instantiate(type);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(setReal(c, kSetpoint, setpoint), fmi2OK);
        EXPECT_EQ(setReal(c, kTemperature, temperature), fmi2OK);
        EXPECT_EQ(setReal(c, kIntegral, integral), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }
    int limit(fmi2Component c) { return getIntegers(c, {kLimit})[0]; }
    std::vector<double> indicators(fmi2Component c) {
        std::vector<double> z(2, 0.0);
        EXPECT_EQ(fmu.fmi2GetEventIndicators(c, z.data(), z.size()), fmi2OK);
        return z;
    }
    // One pass of Model Exchange's event handling, which never asks for another.
    void handleEvent(fmi2Component c) {
        ASSERT_EQ(fmu.fmi2EnterEventMode(c), fmi2OK);
        fmi2EventInfo info{};
        ASSERT_EQ(fmu.fmi2NewDiscreteStates(c, &info), fmi2OK);
        EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
        EXPECT_EQ(info.nextEventTimeDefined, fmi2False) << "no time events in Model Exchange";
        EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
        ASSERT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK);
    }
};

struct Demand {
    const char* label;
    double setpoint, temperature, integral;
    double heatFlow;
    int limit;
    double integralDer;
};

void PrintTo(const Demand& d, std::ostream* os) { *os << d.label; }

// demand = 4 * (setpoint - temperature + integral)
const Demand kDemands[] = {
    {"Inside", 21.0, 20.0, 0.5, 6.0, 0, 1.0},
    {"AboveTheUpperLimit", 25.0, 20.0, 0.0, 10.0, 1, 0.0},
    {"BelowTheLowerLimit", 15.0, 20.0, 0.0, -5.0, -1, 0.0},
    {"AtTheUpperLimitItself", 22.0, 20.0, 0.5, 10.0, 0, 2.0},
    {"InsideTheUpperGap", 22.0, 20.0, 0.5 + kBand / 4 / 4, 10.0, 0, 2.0},
    {"PastHalfTheUpperGap", 22.0, 20.0, 0.5 + 0.75 * kBand / 4, 10.0, 1, 0.0},
    {"IntegralBeyondTheLimit", 20.0, 20.0, -3.0, -5.0, -1, 0.0},
};

class PiControllerDemand : public PiController, public ::testing::WithParamInterface<Demand> {};

TEST_P(PiControllerDemand, HoldsTheHeatFlowWithinTheLimitsAndTheIntegralWhileOneHolds) {
    const Demand& d = GetParam();
    for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
        fmi2Component c = start(type, d.setpoint, d.temperature, d.integral);
        EXPECT_DOUBLE_EQ(getReal(c, kHeatFlow), d.heatFlow) << type;
        EXPECT_EQ(limit(c), d.limit) << type;
        EXPECT_DOUBLE_EQ(getReal(c, kIntegralDer), d.integralDer) << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PiControllerDemand, ::testing::ValuesIn(kDemands),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PiController, TakesItsLimitsInEitherOrder) {
    fmi2Component c = instantiate(fmi2CoSimulation);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(setReal(c, kHeatFlowMin, 10.0), fmi2OK);
    ASSERT_EQ(setReal(c, kHeatFlowMax, -5.0), fmi2OK);
    ASSERT_EQ(setReal(c, kSetpoint, 25.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(getReal(c, kHeatFlow), 10.0);
    EXPECT_EQ(limit(c), 1);
}

// While the heat flow is held the integral stays where it was: once the error
// shrinks the demand is back inside at once, where an integral that had kept
// summing the error would hold the limit long after.
TEST_F(PiController, StopsIntegratingWhileTheOutputIsHeld) {
    fmi2Component c = start(fmi2CoSimulation, 25.0, 20.0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(doStep(c, i, 1.0), fmi2OK);
    EXPECT_EQ(getReal(c, kIntegral), 0.0);
    EXPECT_EQ(getReal(c, kHeatFlow), 10.0);
    EXPECT_EQ(limit(c), 1);
    ASSERT_EQ(setReal(c, kTemperature, 24.5), fmi2OK);
    // The limit is left at the step's start, for the new input: the step integrates.
    ASSERT_EQ(doStep(c, 5.0, 0.5), fmi2OK);
    EXPECT_EQ(limit(c), 0);
    EXPECT_DOUBLE_EQ(getReal(c, kIntegral), 0.25);
    EXPECT_DOUBLE_EQ(getReal(c, kHeatFlow), 4.0 * (0.5 + 0.25));
}

struct Crossing {
    const char* label;
    double setpoint;
    int limit;
    double at;  // when the demand 4 * (e + integral) reaches the gap past the limit
};

void PrintTo(const Crossing& c, std::ostream* os) { *os << c.label; }

const Crossing kCrossings[] = {
    {"UpperLimit", 21.0, 1, (10.0 + kBand - 4.0) / 4.0},
    {"LowerLimit", 19.0, -1, (5.0 + kBand - 4.0) / 4.0},
};

class PiControllerCrossing : public PiController, public ::testing::WithParamInterface<Crossing> {};

// With the error held over the step the integral is a straight line: the step
// lands on the time the demand takes the limit, and however the steps are cut
// the integral stops at the same value.
TEST_P(PiControllerCrossing, ACoSimulationStepLandsWhereTheLimitIsTaken) {
    const Crossing& x = GetParam();
    const double error = x.setpoint - 20.0;
    for (double step : {3.0, 0.1, 0.7}) {
        fmi2Component c = start(fmi2CoSimulation, x.setpoint, 20.0);
        double t = 0.0;
        while (t < 3.0 - 1e-9) {
            const double h = std::min(step, 3.0 - t);
            ASSERT_EQ(doStep(c, t, h), fmi2OK);
            t += h;
        }
        EXPECT_NEAR(getReal(c, kIntegral), error * x.at, 1e-12) << "steps of " << step;
        EXPECT_EQ(limit(c), x.limit) << "steps of " << step;
        EXPECT_EQ(getReal(c, kHeatFlow), x.limit > 0 ? 10.0 : -5.0) << "steps of " << step;
        freeInstance(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PiControllerCrossing, ::testing::ValuesIn(kCrossings),
                         [](const auto& info) { return std::string(info.param.label); });

// Model Exchange: each indicator changes sign where a limit is taken or left,
// and the event switches the limit, the integral's derivative and the
// indicator with it, so that the host sees no second crossing at once.
TEST_F(PiController, TheLimitsAreStateEventsInModelExchange) {
    fmi2Component c = start(fmi2ModelExchange, 21.0, 20.0);
    fmi2EventInfo info{};
    ASSERT_EQ(fmu.fmi2NewDiscreteStates(c, &info), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK);
    // demand 4 + 4 * integral
    EXPECT_THAT(indicators(c), ::testing::Pointwise(::testing::DoubleEq(), {4.0 - 10.0 - kBand, 4.0 + 5.0 + kBand}));

    const double past = 1.5 + kBand / 4 + 1e-6;  // just past the upper gap
    ASSERT_EQ(fmu.fmi2SetTime(c, 1.5), fmi2OK);
    ASSERT_EQ(fmu.fmi2SetContinuousStates(c, &past, 1), fmi2OK);
    EXPECT_GT(indicators(c)[0], 0.0) << "the upper indicator crossed";
    double der = -1.0;
    ASSERT_EQ(fmu.fmi2GetDerivatives(c, &der, 1), fmi2OK);
    EXPECT_EQ(der, 1.0) << "integrating until the event";
    handleEvent(c);
    EXPECT_EQ(limit(c), 1);
    ASSERT_EQ(fmu.fmi2GetDerivatives(c, &der, 1), fmi2OK);
    EXPECT_EQ(der, 0.0);
    EXPECT_NEAR(indicators(c)[0], kBand, 1e-5) << "measured from the limit itself while it holds";
    EXPECT_EQ(getReal(c, kHeatFlow), 10.0);
    // Held, the integral no longer pushes the demand up: as the room warms it
    // falls back into the gap, still no crossing, where an indicator at the
    // limit's own value would switch back and forth at once.
    ASSERT_EQ(setReal(c, kTemperature, 20.0 + kBand / 2 / 4), fmi2OK);
    EXPECT_NEAR(indicators(c)[0], kBand / 2, 1e-5);

    // The room warms: the demand falls below the limit, and below the lower one.
    ASSERT_EQ(setReal(c, kTemperature, 24.0), fmi2OK);  // demand 4 * (-3 + past) = -5.94
    const auto z = indicators(c);
    EXPECT_LT(z[0], 0.0);
    EXPECT_LT(z[1], 0.0);
    handleEvent(c);
    EXPECT_EQ(limit(c), -1);
    EXPECT_EQ(getReal(c, kHeatFlow), -5.0);
    EXPECT_THAT(indicators(c), ::testing::Pointwise(::testing::DoubleNear(1e-5),
                                                    {4.0 * (-3 + past) - 10.0 - kBand, 4.0 * (-3 + past) + 5.0}));
}

// A slow room (a heat capacity of 100 J/K, against simpleThermal's 1): the
// free integral drives the demand up to the limit faster than the held one
// lets it fall, so the controller slides along the limit until the error is
// small. A host that steps a fixed Euler step and handles an event wherever an
// indicator changed its sign sees the limit taken and left a few times a
// second, the heat flow at the limit all along; indicators at the limit's own
// value would change sign at every step.
TEST_F(PiController, ASlowRoomSlidesAlongTheLimitWithoutSwitchingAtEveryStep) {
    fmi2Component c = start(fmi2ModelExchange, 21.0, 20.0);
    fmi2EventInfo info{};
    ASSERT_EQ(fmu.fmi2NewDiscreteStates(c, &info), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK);
    constexpr double kCapacity = 100.0, kStep = 1e-3;
    constexpr int kSteps = 8000;
    double room = 20.0, x = 0.0;
    std::vector<double> before = indicators(c);
    int events = 0;
    double lowestWhileHeld = 10.0;
    bool held = false;
    for (int k = 0; k < kSteps; ++k) {
        ASSERT_EQ(fmu.fmi2SetTime(c, k * kStep), fmi2OK);
        ASSERT_EQ(setReal(c, kTemperature, room), fmi2OK);
        ASSERT_EQ(fmu.fmi2SetContinuousStates(c, &x, 1), fmi2OK);
        std::vector<double> z = indicators(c);
        if ((z[0] > 0) != (before[0] > 0) || (z[1] > 0) != (before[1] > 0)) {
            handleEvent(c);
            ++events;
            z = indicators(c);
        }
        before = z;
        double der = 0.0;
        ASSERT_EQ(fmu.fmi2GetDerivatives(c, &der, 1), fmi2OK);
        const double heatFlow = getReal(c, kHeatFlow);
        held = held || limit(c) == 1;
        if (held && 21.0 - room > 0.2) lowestWhileHeld = std::min(lowestWhileHeld, heatFlow);
        x += kStep * der;
        room += kStep * heatFlow / kCapacity;
    }
    EXPECT_TRUE(held);
    EXPECT_GT(events, 10) << "it slides along the limit";
    EXPECT_LT(events, kSteps / 20) << "without switching at every step";
    // Short of it by what the demand falls over the one step this host takes to see the limit left.
    EXPECT_NEAR(lowestWhileHeld, 10.0, 1e-3) << "the heat flow stays at the limit while it slides";
}

}  // namespace
