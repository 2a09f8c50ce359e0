// Co-simulation and Model Exchange runs through the FMI 3.0 face: the same
// numbers as the 2.0 face for the same steps, fmi3DoStep's outputs and the
// stop-time rule, and the flags and nominals of the Model Exchange calls.
#include <cmath>
#include <cstring>

#include "fmu3_fixture.h"
#include "fmu_fixture.h"

namespace {

using namespace fmi3test;
using ::testing::ElementsAre;

// Inputs from exact arithmetic alone.
double heatFlow(int step) { return static_cast<double>((step * 37) % 23) * 0.25 - 2.0; }

struct Row {
    // The first four members are filled by one call that writes four values from &r.time on, so
    // their order must match the outputs arrays {kTime, kY, kX, kDer}. A member inserted among
    // them would shift the results.
    double time, y, x, der, dy;
    // The bytes can be compared because the struct holds five doubles and no padding. It is
    // stricter than == on the members: 0.0 and -0.0 differ here, while two NaNs with the same bits
    // are equal.
    bool operator==(const Row& o) const {
        // Bit for bit: the two faces run one core.
        return std::memcmp(this, &o, sizeof o) == 0;
    }
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{t " << r.time << ", y " << r.y << ", x " << r.x << ", der " << r.der << ", dy " << r.dy << "}";
}

class Runs3 : public Fmu3Test {
protected:
    Fmi2Library& fmu2 = loadedLibrary(simpleThermalLibrary());
    LogRecorder log2;
    // The callbacks point to log2. As members both live as long as the fixture, and so outlive the
    // 2.0 instances, which are freed within the test.
    fmi2CallbackFunctions callbacks2 = makeCallbacks(&log2);

    // Runs the 2.0 face and records a row after each step. cosimulation3 has to make the same
    // calls with the same numbers, as the rows are compared bit for bit.
    std::vector<Row> cosimulation2(int steps, double h) {
        std::vector<Row> rows;
        fmi2Component c =
            fmu2.fmi2Instantiate("cs", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks2, fmi2False, fmi2False);
        EXPECT_NE(c, nullptr);
        // GoogleTest's ASSERT macros need a function that returns void, so a failed instantiation
        // is reported and then left by hand with no rows.
        if (c == nullptr) return rows;
        const fmi2ValueReference parameters[] = {kT0, kC};
        // Both values differ from the start values 20.0 and 1.0, so a face that ignored the
        // parameters would give other numbers.
        const double values[] = {15.5, 2.75};
        EXPECT_EQ(fmu2.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu2.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu2.fmi2SetReal(c, parameters, 2, values), fmi2OK);
        EXPECT_EQ(fmu2.fmi2ExitInitializationMode(c), fmi2OK);
        for (int step = 0; step < steps; ++step) {
            // The input changes from step to step: step 0 gives -2.0, and step 1 gives 37 % 23 =
            // 14, so 14 * 0.25 - 2.0 = 1.5.
            const double u = heatFlow(step);
            const fmi2ValueReference in = kU;
            fmu2.fmi2SetReal(c, &in, 1, &u);
            // The time is computed as step * h in both faces. Adding h up in one of them would
            // change the last bits of the time and break the comparison.
            EXPECT_EQ(fmu2.fmi2DoStep(c, step * h, h, fmi2True), fmi2OK);
            const fmi2ValueReference outputs[] = {kTime, kY, kX, kDer};
            Row r{};
            fmu2.fmi2GetReal(c, outputs, 4, &r.time);
            const fmi2Integer order = 1;
            const fmi2ValueReference y = kY;
            fmu2.fmi2GetRealOutputDerivatives(c, &y, 1, &order, &r.dy);
            rows.push_back(r);
        }
        fmu2.fmi2FreeInstance(c);
        return rows;
    }

    // The counterpart of cosimulation2 for the 3.0 face. It also checks what fmi3DoStep reports
    // beyond its status: none of its flags may be set in these runs, and the time it reports
    // equals the time variable exactly.
    std::vector<Row> cosimulation3(int steps, double h) {
        std::vector<Row> rows;
        fmi3Instance c = instantiateCS(false);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return rows;
        const fmi3ValueReference parameters[] = {kT0, kC};
        const double values[] = {15.5, 2.75};
        EXPECT_EQ(enterInitialization(c), fmi3OK);
        EXPECT_EQ(fmu.fmi3SetFloat64(c, parameters, 2, values, 2), fmi3OK);
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        for (int step = 0; step < steps; ++step) {
            EXPECT_EQ(setFloat64(c, kU, heatFlow(step)), fmi3OK);
            const StepResult s = doStep(c, step * h, h);
            EXPECT_EQ(s.status, fmi3OK);
            EXPECT_FALSE(s.eventHandlingNeeded);
            EXPECT_FALSE(s.terminateSimulation);
            EXPECT_FALSE(s.earlyReturn);
            const fmi3ValueReference outputs[] = {kTime, kY, kX, kDer};
            Row r{};
            EXPECT_EQ(fmu.fmi3GetFloat64(c, outputs, 4, &r.time, 4), fmi3OK);
            EXPECT_EQ(s.lastSuccessfulTime, r.time) << "the time the instance reached";
            const fmi3Int32 order = 1;
            const fmi3ValueReference y = kY;
            EXPECT_EQ(fmu.fmi3GetOutputDerivatives(c, &y, 1, &order, &r.dy, 1), fmi3OK);
            rows.push_back(r);
        }
        freeInstance(c);
        return rows;
    }
};

TEST_F(Runs3, CoSimulationGivesTheNumbersOfThe2Face) {
    const auto two = cosimulation2(60, 0.1);
    const auto three = cosimulation3(60, 0.1);
    // Two empty results would compare equal, so the number of rows is checked first.
    ASSERT_EQ(two.size(), 60u);
    EXPECT_EQ(three, two);
    // The last step starts at 59 * 0.1 and ends near 6.0, but rounding may keep the sum from being
    // exactly 6.0.
    EXPECT_NEAR(three.back().time, 6.0, 1e-12);
}

// The stop time is passed on even if stopTimeDefined is false and must then have no effect:
// NoStopTimeNoLimit gives 1.0 and runs on to about 1.5.
struct StopCase {
    const char* name;
    bool stopTimeDefined;
    double stopTime;
    double h;
    int steps;         // by repeated addition of h, as importers do
    bool lastRefused;  // the last step ends past the stop time
};
void PrintTo(const StopCase& p, std::ostream* os) { *os << p.name; }

class StopTime3 : public Fmu3Test, public ::testing::WithParamInterface<StopCase> {};

// A step past a defined stop time is an error, but not one whose end lies
// past it by a few roundings of the time only.
TEST_P(StopTime3, StepsPastTheStopTimeAreRefused) {
    const StopCase& k = GetParam();
    fmi3Instance c = initialized(Interface::CoSimulation, true, 0.0, k.stopTimeDefined, k.stopTime);
    ASSERT_NE(c, nullptr);
    // The time is added up and not computed from the step number, because the rounding errors
    // gathered this way are what the tolerance of the stop time is tested with.
    double t = 0.0;
    for (int step = 0; step < k.steps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step << " from " << t);
        const StepResult s = doStep(c, t, k.h);
        if (step == k.steps - 1 && k.lastRefused) {
            EXPECT_EQ(s.status, fmi3Error);
            EXPECT_TRUE(errorNames("fmi3DoStep")) << ::testing::PrintToString(texts());
            EXPECT_EQ(fmu.fmi3Terminate(c), fmi3Error) << "Terminated";
        } else {
            // Stops at the first unexpected refusal, since the steps after it would fail as well
            // and hide the cause.
            ASSERT_EQ(s.status, fmi3OK) << ::testing::PrintToString(texts());
            // Reaching the stop time is no reason for the instance to ask for the end of the
            // simulation.
            EXPECT_FALSE(s.terminateSimulation);
        }
        t += k.h;
    }
}

// Accepted ends differ from the stop time by roundings alone, such as 0.30000000000000004 against
// 0.3. The refused ones are clearly past it: the eleventh step of 0.1 ends near 1.1, a first step
// of 0.3 passes 0.25 at once, and 0.2999999 is exceeded by about 1e-7, far more than rounding
// explains.
INSTANTIATE_TEST_SUITE_P(Cases, StopTime3,
                         ::testing::Values(
                             // 10 × 0.1 ends at 0.9999999999999999, 3 × 0.1 at 0.30000000000000004.
                             StopCase{"TenTenthsReachOne", true, 1.0, 0.1, 10, false},
                             StopCase{"ThreeTenthsReachAFewRoundingsPast", true, 0.3, 0.1, 3, false},
                             StopCase{"ThousandthsReachOne", true, 1.0, 0.001, 1000, false},
                             StopCase{"OneStepPast", true, 1.0, 0.1, 11, true},
                             StopCase{"LongStepPast", true, 0.25, 0.3, 1, true},
                             StopCase{"JustPastBeyondRounding", true, 0.2999999, 0.1, 3, true},
                             StopCase{"NoStopTimeNoLimit", false, 1.0, 0.1, 15, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runs3, NegativeStepAndNullOutputsAreErrors) {
    fmi3Instance c = initialized(Interface::CoSimulation);
    EXPECT_EQ(doStep(c, 0.0, -0.1).status, fmi3Error);
    EXPECT_TRUE(errorNames("fmi3DoStep"));
    // The refused step leaves an instance that must be reset and initialized again, so that the
    // second error comes from the null pointers and not from the state.
    ASSERT_EQ(fmu.fmi3Reset(c), fmi3OK);
    ASSERT_EQ(enterInitialization(c), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    // Otherwise the error line of the negative step would satisfy the second errorNames check too.
    log.clear();
    EXPECT_EQ(fmu.fmi3DoStep(c, 0.0, 0.1, true, nullptr, nullptr, nullptr, nullptr), fmi3Error);
    EXPECT_TRUE(errorNames("fmi3DoStep"));
}

// The driver integrates with explicit Euler itself, in both faces alike.
TEST_F(Runs3, ModelExchangeGivesTheNumbersOfThe2Face) {
    std::vector<Row> two, three;
    const double h = 0.05;
    {
        fmi2Component c =
            fmu2.fmi2Instantiate("me", fmi2ModelExchange, SIMPLETHERMAL_GUID, "", &callbacks2, fmi2False, fmi2False);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmu2.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu2.fmi2ExitInitializationMode(c), fmi2OK);
        fmi2EventInfo info{};
        // Model Exchange leaves Initialization Mode in Event Mode, where the discrete states are
        // updated before Continuous-Time Mode is entered.
        ASSERT_EQ(fmu2.fmi2NewDiscreteStates(c, &info), fmi2OK);
        ASSERT_EQ(fmu2.fmi2EnterContinuousTimeMode(c), fmi2OK);
        double x = 0.0;
        fmu2.fmi2GetContinuousStates(c, &x, 1);
        for (int step = 0; step < 60; ++step) {
            const double u = heatFlow(step);
            const fmi2ValueReference in = kU, out = kY;
            // Time, input and state are all set before anything is read, so the derivative and the
            // output belong to the start of the step. The loop for the 3.0 face keeps the same
            // order.
            fmu2.fmi2SetTime(c, step * h);
            fmu2.fmi2SetReal(c, &in, 1, &u);
            fmu2.fmi2SetContinuousStates(c, &x, 1);
            Row r{step * h, 0, x, 0, 0};
            fmu2.fmi2GetDerivatives(c, &r.der, 1);
            fmu2.fmi2GetReal(c, &out, 1, &r.y);
            fmi2Boolean enter = fmi2True, terminate = fmi2True;
            fmu2.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate);
            two.push_back(r);
            // Explicit Euler: the row keeps the old state and x moves on for the next step. Both
            // loops must use the same expression, as another order of operations could round
            // differently.
            x += h * r.der;
        }
        fmu2.fmi2FreeInstance(c);
    }
    fmi3Instance c = initialized(Interface::ModelExchange, false);
    // All flags start as true, so finding them false shows that the call wrote them.
    bool update = true, terminate = true, nominalsChanged = true, valuesChanged = true, nextDefined = true;
    double next = -1.0;
    ASSERT_EQ(
        fmu.fmi3UpdateDiscreteStates(c, &update, &terminate, &nominalsChanged, &valuesChanged, &nextDefined, &next),
        fmi3OK);
    EXPECT_FALSE(update);
    EXPECT_FALSE(terminate);
    EXPECT_FALSE(nominalsChanged);
    EXPECT_FALSE(valuesChanged);
    EXPECT_FALSE(nextDefined) << "simpleThermal has no time events";
    ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
    double x = 0.0;
    ASSERT_EQ(fmu.fmi3GetContinuousStates(c, &x, 1), fmi3OK);
    for (int step = 0; step < 60; ++step) {
        ASSERT_EQ(fmu.fmi3SetTime(c, step * h), fmi3OK);
        ASSERT_EQ(setFloat64(c, kU, heatFlow(step)), fmi3OK);
        ASSERT_EQ(fmu.fmi3SetContinuousStates(c, &x, 1), fmi3OK);
        Row r{step * h, 0, x, 0, 0};
        ASSERT_EQ(fmu.fmi3GetContinuousStateDerivatives(c, &r.der, 1), fmi3OK);
        r.y = getFloat64(c, kY);
        // These start as true for the same reason; simpleThermal asks for neither an event nor the
        // end of the run after a step.
        bool enter = true, stop = true;
        ASSERT_EQ(fmu.fmi3CompletedIntegratorStep(c, true, &enter, &stop), fmi3OK);
        EXPECT_FALSE(enter);
        EXPECT_FALSE(stop);
        three.push_back(r);
        x += h * r.der;
    }
    EXPECT_EQ(three, two);
}

TEST_F(Runs3, NominalsAndCountsOfModelExchange) {
    fmi3Instance c = instantiateME();
    // The start values 0 and 9 are both wrong for this model, so the expected 1 and 0 can only
    // come from the calls.
    size_t states = 0, indicators = 9;
    ASSERT_EQ(fmu.fmi3GetNumberOfContinuousStates(c, &states), fmi3OK);
    ASSERT_EQ(fmu.fmi3GetNumberOfEventIndicators(c, &indicators), fmi3OK);
    EXPECT_EQ(states, 1u);
    EXPECT_EQ(indicators, 0u);
    ASSERT_EQ(enterInitialization(c), fmi3OK);
    double nominal = 0.0;
    ASSERT_EQ(fmu.fmi3GetNominalsOfContinuousStates(c, &nominal, 1), fmi3OK);
    EXPECT_EQ(nominal, 1.0);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
    // Cleared between the two reads, so that the second 1.0 cannot be left over from the first.
    nominal = 0.0;
    ASSERT_EQ(fmu.fmi3GetNominalsOfContinuousStates(c, &nominal, 1), fmi3OK);
    EXPECT_EQ(nominal, 1.0);
    // The count must be the number of states.
    double two[2] = {};
    // The model has one state and the count says two. The array really holds two values, so even a
    // call that accepted the count would write within bounds.
    EXPECT_EQ(fmu.fmi3GetContinuousStates(c, two, 2), fmi3Error);
    EXPECT_TRUE(errorNames("fmi3GetContinuousStates"));
}

}  // namespace
