// Setting up, initializing and terminating simpleThermal through the exported calls.
#include "fmu_fixture.h"

namespace {

using Initialization = FmuTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Value references of simpleThermal's variables. The getReals calls below list them in the order
// wanted, and the expected values follow that same order.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kT0 = 5, kC = 6;

TEST_F(Initialization, SetupExperimentStoresTheStartTime) {
    fmi2Component c = instantiate();
    EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 2.5, fmi2True, 1.0), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 1.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    // y already reads 20.0 while x is still 0: in this mode the output comes from the initial
    // temperature, not from the state.
    EXPECT_THAT(getReals(c, {kTime, kU, kY, kX, kDer, kT0, kC}), ElementsAre(1.0, 0, 20.0, 0, 0, 20.0, 1.0));
    EXPECT_THAT(texts(), IsEmpty());
    // Refused inside Initialization Mode, and the refusal has a lasting effect: it puts the
    // instance in StateError, so the otherwise legal exit below fails too. The start time of 3.0
    // is not stored.
    EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 3.0, fmi2False, 0.0), fmi2Error);
    EXPECT_THAT(texts(), ElementsAre("fmi2SetupExperiment: Illegal call sequence."));
    EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2Error) << "the instance is in StateError now";
    EXPECT_EQ(getReal(c, kTime), 1.0);
}

TEST_F(Initialization, ToleranceIsOnlyWarnedAboutWhenCallsAreLogged) {
    fmi2Component quiet = instantiate(fmi2CoSimulation, fmi2False);
    EXPECT_EQ(fmu.fmi2SetupExperiment(quiet, fmi2True, 1e-6, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_THAT(texts(), IsEmpty());
    fmi2Component loud = instantiate(fmi2CoSimulation, fmi2True);
    // Drops whatever instantiating with logging on wrote, so that the single line counted below
    // can come only from fmi2SetupExperiment.
    log.clear();
    // The call itself returns fmi2OK; the warning status travels only with the logged line.
    EXPECT_EQ(fmu.fmi2SetupExperiment(loud, fmi2True, 1e-6, 0.0, fmi2False, 0.0), fmi2OK);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "fmi2SetupExperiment: toleranceDefined is defined but not used.");
    EXPECT_EQ(lines[0].status, fmi2Warning);
    EXPECT_EQ(lines[0].category, "logFmiCall");
}

TEST_F(Initialization, ExitingStartsTheStateAtTheInitialTemperature) {
    for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
        fmi2Component c = instantiate(type, fmi2True);
        // Needed for t.front() below: the first text left must be that of entering Initialization
        // Mode, not of instantiating.
        log.clear();
        ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(setReal(c, kT0, 30.0), fmi2OK);
        ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
        // The new initial temperature shows in y at once, before the exit copies it into the
        // state.
        EXPECT_EQ(getReal(c, kY), 30.0);
        ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        // der(x) is an initial unknown: it holds u / heatCapacity as soon as initialization ends.
        EXPECT_THAT(getReals(c, {kU, kY, kX, kDer, kT0}), ElementsAre(2.0, 30.0, 30.0, 2.0, 30.0));
        const auto t = texts();
        EXPECT_EQ(t.front(), "fmi2EnterInitializationMode");
        EXPECT_NE(std::find(t.begin(), t.end(), "fmi2ExitInitializationMode"), t.end());
    }
}

// y is an initial unknown depending on capacitorInitialTemperature: read in
// Initialization Mode it is the value that the exit gives it, whatever the
// host wrote into the state, while the state and its derivative, evaluated
// only at the exit, keep what they hold.
TEST_F(Initialization, OutputFollowsTheInitialTemperatureInInitializationMode) {
    for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        fmi2Component c = instantiate(type);
        // Parameters can be set right after instantiation, and entering the mode must not put the
        // default of 20 back.
        ASSERT_EQ(setReal(c, kT0, 25.0), fmi2OK);  // before Initialization Mode
        ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_THAT(getReals(c, {kY, kX, kDer}), ElementsAre(25.0, 0.0, 0.0));
        // Repeated writes show that y is worked out again for each read and not kept from the
        // first one. 0.0 would catch a zero taken for "not set", and 1e300 passes through
        // unrounded.
        for (double t0 : {30.0, -5.5, 0.0, 1e300}) {
            ASSERT_EQ(setReal(c, kT0, t0), fmi2OK);
            EXPECT_THAT(getReals(c, {kY, kX, kDer}), ElementsAre(t0, 0.0, 0.0)) << "capacitorInitialTemperature " << t0;
        }
        ASSERT_EQ(setReal(c, kT0, 30.0), fmi2OK);
        // The host's 7.0 stays readable in the state until the exit, which overwrites it with the
        // initial temperature of 30.0.
        ASSERT_EQ(setReal(c, kX, 7.0), fmi2OK);
        EXPECT_THAT(getReals(c, {kY, kX}), ElementsAre(30.0, 7.0));
        ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        EXPECT_THAT(getReals(c, {kY, kX}), ElementsAre(30.0, 30.0));
        freeInstance(c);
    }
}

// Read right after fmi2ExitInitializationMode, with no derivative evaluation
// in between; the reciprocal comes first, as in every later evaluation, and the
// cases are chosen so that u / heatCapacity would differ in the last bit.
TEST_F(Initialization, DerivativeIsValidWhenInitializationEnds) {
    // For u 5 and capacity 3, (1.0 / 3.0) * 5.0 gives 1.6666666666666665, while 5.0 / 3.0 gives
    // 1.6666666666666667.
    const struct {
        double u, capacity;
    } cases[] = {{2.0, 1.0}, {5.0, 3.0}, {0.7, 0.1}, {0.1, 7.0}, {-5.0, 6.0}, {0.0, 4.0}};
    for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", u " << k.u << ", heatCapacity " << k.capacity);
            fmi2Component c = instantiate(type);
            ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
            ASSERT_EQ(setReal(c, kC, k.capacity), fmi2OK);
            ASSERT_EQ(setReal(c, kU, k.u), fmi2OK);
            ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
            // Compared exactly, so the expected value has to use the same two operations in the
            // same order as the model; a tolerance would hide the last-bit difference.
            EXPECT_EQ(getReal(c, kDer), (1.0 / k.capacity) * k.u);
            freeInstance(c);
        }
    }
}

// Three refusals: exiting and terminating a freshly instantiated instance, then terminating one in
// Initialization Mode. The log is not cleared between them, so the closing check sees all three
// texts in call order.
TEST_F(Initialization, CallsOutOfSequenceAreRefused) {
    fmi2Component c = instantiate();
    EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2Error);
    // A refused call leaves the instance in StateError. The reset takes it back to the
    // instantiated state, so that the next refusal is due to the sequence and not to the earlier
    // error.
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    EXPECT_EQ(fmu.fmi2Terminate(c), fmi2Error);
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmu.fmi2Terminate(c), fmi2Error);
    EXPECT_THAT(texts(), ElementsAre("fmi2ExitInitializationMode: Illegal call sequence.",
                                     "fmi2Terminate: Illegal call sequence.", "fmi2Terminate: Illegal call sequence."));
}

TEST_F(Initialization, TerminatedInstancesStillAnswerGetters) {
    fmi2Component c = initialized();
    EXPECT_EQ(fmu.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(getReal(c, kY), 20.0);
    // This second call also moves the instance to StateError, which the last read relies on.
    EXPECT_EQ(fmu.fmi2Terminate(c), fmi2Error) << "not allowed twice";
    EXPECT_EQ(getReal(c, kX), 20.0) << "getters still answer in StateError";
}

// Each test runs in a fresh process, so cold_restart starts at 0 here.
TEST_F(Initialization, ColdRestartIsSetOnceAStateIsMovedAndNeverCleared) {
    auto* coldRestart = static_cast<int*>(fmu.symbol("cold_restart"));
    ASSERT_NE(coldRestart, nullptr);
    // The whole test depends on this start value: with the flag already at 1, the later checks
    // could not tell who set it.
    ASSERT_EQ(*coldRestart, 0);
    fmi2Component c = instantiate();
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    // Writes into the state the very value the exit is going to give it, so the exit goes from 20
    // to 20 and moves nothing.
    ASSERT_EQ(setReal(c, kX, 20.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(*coldRestart, 0) << "the state already held its initial value";
    // The reset also takes the state back to 0. Were it to stay at 20, the exit below would again
    // move nothing and the flag would remain 0.
    ASSERT_EQ(fmu.fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(getReal(c, kY), 20.0);  // reading the output leaves the state alone
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(*coldRestart, 1) << "the state moved from 0 to 20";
    // Third round, again with nothing to move: neither the reset nor an exit that leaves the state
    // alone takes the flag back to 0.
    ASSERT_EQ(fmu.fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(setReal(c, kX, 20.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(*coldRestart, 1);
}

// Model values are per instance: each instance keeps its own heat capacity.
TEST_F(Initialization, InstancesAreIndependent) {
    using Derivatives = void(fmi2Component);
    auto* derivatives = reinterpret_cast<Derivatives*>(fmu.symbol("GetDerivatives"));
    ASSERT_NE(derivatives, nullptr);
    fmi2Component a = instantiate();
    fmi2Component b = instantiate();
    // Both instances are in Initialization Mode together and b is written after a, before either
    // exits. Were the capacity kept in one shared place, a would end up with b's 4.0.
    for (auto [c, capacity] : {std::pair{a, 1.0}, std::pair{b, 4.0}}) {
        ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(setReal(c, kC, capacity), fmi2OK);
        ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    }
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(a), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(b), fmi2OK);
    // Both are evaluated before either is read, so a result stored in common would show b's value
    // in a. Expected are 1 / 1 * 2 = 2.0 and 1 / 4 * 2 = 0.5.
    derivatives(a);
    derivatives(b);
    EXPECT_EQ(getReal(a, kDer), 2.0);
    EXPECT_EQ(getReal(b, kDer), 0.5);
}

TEST_F(Initialization, ParametersSetAfterInitializationChangeNothing) {
    fmi2Component c = initialized();
    // The setters still return fmi2OK after initialization; the new parameter values just have no
    // effect on the results.
    ASSERT_EQ(setReal(c, kC, 4.0), fmi2OK);
    ASSERT_EQ(setReal(c, kT0, 50.0), fmi2OK);
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    auto* derivatives = reinterpret_cast<void (*)(fmi2Component)>(fmu.symbol("GetDerivatives"));
    EXPECT_EQ(getReal(c, kY), 20.0);
    // Evaluates the derivative with the new u: 1 / 1 * 2 = 2.0, where the late capacity of 4.0
    // would have given 0.5.
    derivatives(c);
    EXPECT_EQ(getReal(c, kDer), 2.0) << "1 / heatCapacity is fixed at initialization";
    EXPECT_EQ(getReal(c, kX), 20.0);
}

}  // namespace
