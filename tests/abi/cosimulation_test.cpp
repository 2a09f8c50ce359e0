// The communication step of simpleThermal, input and output derivatives,
// cancelling and the status queries, through the exported calls.
#include <cmath>
#include <functional>

#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives co-simulation instances through the fmi2 calls and checks the returned status, the values
// read back and the exact log lines. The constants are the value references of the model's reals.
// A test takes an instance from the fixture, sets the input, steps and reads; the log is shared
// and keeps growing, so it is cleared before a call whose lines are compared. The expected numbers
// follow from a state that starts at 20 and whose derivative equals the input u. Where a refusal
// should leave an instance in its error state, a further step that must fail shows it.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4;

class CoSimulation : public FmuTest {
protected:
    // The length of vr is the element count passed on for all three arrays, so order and value
    // must be at least as long.
    fmi2Status setInputDerivatives(fmi2Component c, std::vector<fmi2ValueReference> vr, std::vector<fmi2Integer> order,
                                   std::vector<double> value) {
        return fmu.fmi2SetRealInputDerivatives(c, vr.data(), vr.size(), order.data(), value.data());
    }
    // The first-order output derivative of y, or NaN when the call fails.
    double outputDerivative(fmi2Component c) {
        const fmi2ValueReference vr = kY;
        const fmi2Integer order = 1;
        double value = 0.0;
        // NaN equals nothing, so comparing the result with a number also fails when the call was
        // refused; a test that expects the refusal uses isnan.
        return fmu.fmi2GetRealOutputDerivatives(c, &vr, 1, &order, &value) == fmi2OK
                   ? value
                   : std::numeric_limits<double>::quiet_NaN();
    }
    // Checks the whole log, not its last line, and does not clear it: a caller that makes two
    // checks clears in between. The size assertion leaves this helper before lines[0] is read from
    // an empty log, but the calling test goes on.
    void expectOnlyLine(fmi2Status status, const std::string& category, const std::string& text) {
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].status, status);
        EXPECT_EQ(lines[0].category, category);
        EXPECT_EQ(lines[0].text, text);
    }
};

// The basic step: x = 20 + 2 * 1 = 22, followed by what the outputs, the derivative and the status
// query report about it.
TEST_F(CoSimulation, OneEulerStepWithAConstantInput) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    log.clear();
    EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    // The texts are compared character by character, double and trailing blanks included. The
    // solver line already carries the state after the sub-step, x[0]=22.
    EXPECT_THAT(texts(), ElementsAre("fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  "
                                     "solver='Euler_Explicit'",
                                     "fmi2DoStep: Evt_DF?=0  TEv=0  time=0 cp+h=1 h=1  ",
                                     "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=22   h=1",
                                     "fmi2DoStep: Done. Current internal nx=1 time = 1, "));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.status, fmi2OK);
        EXPECT_EQ(line.category, "logFmiCall");
    }
    // y equals x, and the derivative is the input 2.
    EXPECT_THAT(getReals(c, {kTime, kU, kY, kX, kDer}), ElementsAre(1.0, 2.0, 22.0, 22.0, 2.0));
    log.clear();
    // y rose from 20 to 22 over a step of 1, a slope of 2.
    EXPECT_EQ(outputDerivative(c), 2.0);
    EXPECT_THAT(texts(), ElementsAre("fmi2GetRealOutputDerivatives: nvr= 1",
                                     "fmi2GetRealOutputDerivatives: order 1: der(#r2#) = 2",
                                     "fmi2GetRealOutputDerivatives: ii=0   tt=0"));
    // Starts at a value that is no valid answer here, so a query that writes nothing is noticed.
    double last = -1.0;
    log.clear();
    EXPECT_EQ(fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_EQ(last, 1.0);
    EXPECT_THAT(texts(), IsEmpty());
    // The next step starts from the state reached.
    EXPECT_EQ(doStep(c, 1.0, 0.5), fmi2OK);
    // 22 + 2 * 0.5 = 23.
    EXPECT_THAT(getReals(c, {kTime, kY}), ElementsAre(1.5, 23.0));
}

// Logging stays switched on but is narrowed to one category, so this tests the category filter and
// not the on/off flag.
TEST_F(CoSimulation, StepTracesNeedTheCallCategory) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    const fmi2String errorsOnly[] = {"logError"};
    ASSERT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 1, errorsOnly), fmi2OK);
    log.clear();
    EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    // The zero step's warning is filtered too, since it is logged under logFmiCall in spite of its
    // status; the returned fmi2Warning does not depend on the filter.
    EXPECT_EQ(doStep(c, 1.0, 0.0), fmi2Warning);
    EXPECT_THAT(texts(), IsEmpty());
}

// A step of 1e-13 is neither skipped nor split.
TEST_F(CoSimulation, TinyStepIsStillOneSubStep) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    log.clear();
    EXPECT_EQ(doStep(c, 0.0, 1e-13), fmi2OK);
    const auto t = texts();
    // The solver line is written once per sub-step, so counting it counts the sub-steps.
    EXPECT_EQ(
        std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.starts_with("fmi2DoStep: Solver="); }),
        1);
    EXPECT_EQ(getReal(c, kTime), 1e-13);
    // Written in the order the Euler solver computes, dx * h + x, so that exact comparison holds.
    // Doubles near 20 are about 3.6e-15 apart, so an increase of 2e-13 is visible.
    EXPECT_EQ(getReal(c, kX), 2.0 * 1e-13 + 20.0);
}

// A real step comes first, so that time, state and slope have values that an unwanted reset or a
// second integration would change.
TEST_F(CoSimulation, ZeroStepOnlyUpdatesTheOutputs) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    log.clear();
    EXPECT_EQ(doStep(c, 1.0, 0.0), fmi2Warning);
    const auto lines = log.lines();
    // Two lines mean that no solver line was written, hence no sub-step ran.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
              "fmi2DoStep: currentCommunicationPoint = 1, communicationStepSize = 0  solver='Euler_Explicit'");
    EXPECT_EQ(lines[1].text, "fmi2DoStep: communication step size should not be zero: Just an IO update is done.");
    // The status is a warning while the category remains that of the call traces; a filter set to
    // logError alone therefore hides this line.
    EXPECT_EQ(lines[1].status, fmi2Warning);
    EXPECT_EQ(lines[1].category, "logFmiCall");
    EXPECT_EQ(getReal(c, kTime), 1.0);
    EXPECT_EQ(getReal(c, kX), 22.0);
    EXPECT_EQ(outputDerivative(c), 2.0) << "the last step's estimate stays";
}

// The variables test model counts UpdateIO calls in integer 1. The zero step
// makes one and leaves the outputs marked as they were: clean here, so the
// getters add none.
class ZeroStepOnAModelWithoutStates : public FmuTest {
protected:
    ZeroStepOnAModelWithoutStates() : FmuTest(TEST_VARIABLES_SO, "{test-variables}") {}
};

// Compares call counts instead of values, because a superfluous evaluation would not show in the
// outputs.
TEST_F(ZeroStepOnAModelWithoutStates, EvaluatesTheOutputsOnce) {
    fmi2Component c = initialized();
    // Taken just before the step, so the test does not depend on how many evaluations
    // initialization needed.
    const int before = getIntegers(c, {1})[0];
    EXPECT_EQ(doStep(c, 0.0, 0.0), fmi2Warning);
    // Had the step marked the outputs as outdated, this read would evaluate again and give before
    // + 2. The second read confirms that reading adds nothing.
    EXPECT_EQ(getIntegers(c, {1})[0], before + 1);
    EXPECT_EQ(getIntegers(c, {1})[0], before + 1);
}

// A negative size is refused before anything moves, and the instance then refuses an ordinary step
// as well.
TEST_F(CoSimulation, NegativeStepIsAnError) {
    fmi2Component c = initialized();
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    EXPECT_EQ(doStep(c, 0.0, -1.0), fmi2Error);
    expectOnlyLine(fmi2Error, "logError", "fmi2DoStep: communication step size must be positive.");
    // Reading still works in the error state and shows the start values, although u was set to 2.
    EXPECT_THAT(getReals(c, {kTime, kY, kX}), ElementsAre(0.0, 20.0, 20.0));
    // Without this the next check would find the earlier error line as well and fail on the count.
    log.clear();
    EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2Error) << "StateError";
    expectOnlyLine(fmi2Error, "logError", "fmi2DoStep: Illegal call sequence.");
    // Reset is accepted from the error state.
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
}

TEST_F(CoSimulation, NonFiniteArgumentsAreRefusedBeforeAnyWork) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the last pair both numbers are finite, but their sum 2e308 exceeds the largest double,
    // about 1.8e308. The pairs with size 0 or minus infinity expect this same message, so the
    // finiteness check has to come before those for zero and negative sizes.
    const struct {
        double point, size;
    } cases[] = {{nan, 1.0}, {0.0, nan}, {inf, 1.0}, {0.0, inf}, {-inf, 0.0}, {0.0, -inf}, {1e308, 1e308}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.point << " + " << k.size);
        // Each case needs its own instance, since the refusal before it left the error state
        // behind.
        fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
        ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
        log.clear();
        EXPECT_EQ(doStep(c, k.point, k.size), fmi2Error);
        expectOnlyLine(fmi2Error, "logError", "fmi2DoStep: communication point and step size must be finite numbers.");
        log.clear();
        // The derivative still reads 0 although u is 2: the refused step evaluated nothing.
        EXPECT_THAT(getReals(c, {kTime, kY, kX, kDer}), ElementsAre(0.0, 20.0, 20.0, 0.0));
        EXPECT_EQ(outputDerivative(c), 0.0);
        EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2Error) << "StateError";
        freeInstance(c);
    }
}

// An instance made for model exchange gets the same refusal as a call in the wrong state, and a
// null instance returns an error.
TEST_F(CoSimulation, StepsOnlyInStepComplete) {
    fmi2Component me = initialized(fmi2ModelExchange);
    log.clear();
    EXPECT_EQ(doStep(me, 0.0, 1.0), fmi2Error);
    expectOnlyLine(fmi2Error, "logError", "fmi2DoStep: Illegal call sequence.");
    EXPECT_EQ(fmu.fmi2DoStep(nullptr, 0.0, 1.0, fmi2False), fmi2Error);
}

// The time base reals[0] stays at 0 while the step starts at 0.5, so the
// Euler stage sits 0.5 past it: u = 1 + 2 * 0.5 + 4 * 0.5 * 0.5 / 2 = 2.5.
TEST_F(CoSimulation, InputDerivativesServeOneStep) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 1.0), fmi2OK);
    log.clear();
    // Both orders for the same input travel in one call, one element each.
    EXPECT_EQ(setInputDerivatives(c, {kU, kU}, {1, 2}, {2.0, 4.0}), fmi2OK);
    EXPECT_THAT(texts(), ElementsAre("fmi2SetRealInputDerivatives: nvr= 2",
                                     "fmi2SetRealInputDerivatives: order 1: der(#r1#) = 2",
                                     "fmi2SetRealInputDerivatives: order 2: der(#r1#) = 4"));
    log.clear();
    ASSERT_EQ(doStep(c, 0.5, 0.5), fmi2OK);
    // The sub-step line shows the time base, not the local time.
    EXPECT_EQ(texts().at(2), "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=21.25   h=0.5");
    // u reads back as the stored 1; the extrapolated 2.5 shows in the derivative alone. The state
    // is 20 + 2.5 * 0.5 = 21.25.
    EXPECT_THAT(getReals(c, {kTime, kU, kDer, kX}), ElementsAre(1.0, 1.0, 2.5, 21.25));

    // Cleared after the step: a stage 0.5 past the time base sees u as stored.
    ASSERT_EQ(doStep(c, 1.5, 0.5), fmi2OK);
    // The steps here leave gaps on purpose: the first ended at 1.0 and this one began at 1.5, so
    // its stage again lies 0.5 past the time base. Without the gap a leftover derivative would
    // have no effect on an Euler step.
    EXPECT_EQ(getReal(c, kDer), 1.0);

    // A second-order value alone does not extrapolate ...
    EXPECT_EQ(setInputDerivatives(c, {kU}, {2}, {8.0}), fmi2OK);
    ASSERT_EQ(doStep(c, 2.5, 0.5), fmi2OK);
    // The 8 has no effect in this step but is not lost, as the next one shows.
    EXPECT_EQ(getReal(c, kDer), 1.0);
    // ... until a first-order one brings both back: 1 + 0 + 8 * 0.125 = 2.
    EXPECT_EQ(setInputDerivatives(c, {kU}, {1}, {0.0}), fmi2OK);
    ASSERT_EQ(doStep(c, 3.5, 0.5), fmi2OK);
    // The call before this step passed only a first-order value of 0, so the rise from 1 to 2
    // comes from the 8 stored before the previous step.
    EXPECT_EQ(getReal(c, kDer), 2.0);
}

// Walks one instance through its states: accepted after instantiation and in initialization mode,
// refused after termination.
TEST_F(CoSimulation, InputDerivativesAreAcceptedBeforeInitialization) {
    fmi2Component c = instantiate();
    EXPECT_EQ(setInputDerivatives(c, {kU}, {1}, {1.0}), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(setInputDerivatives(c, {kU}, {1}, {1.0}), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(setInputDerivatives(c, {kU}, {1}, {1.0}), fmi2Error);
    // The log was never cleared, so this also shows that the two accepted calls wrote nothing.
    EXPECT_THAT(texts(), ElementsAre("fmi2SetRealInputDerivatives: Illegal call sequence."));
}

// An order that is not supported costs a warning, not the call: the status stays fmi2OK in both
// directions.
TEST_F(CoSimulation, UnsupportedOrdersAreWarnedAboutUnderErrors) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2False);
    ASSERT_EQ(setReal(c, kU, 1.0), fmi2OK);
    EXPECT_EQ(setInputDerivatives(c, {kU}, {3}, {5.0}), fmi2OK);
    EXPECT_THAT(texts(), IsEmpty()) << "filtered";
    // The warning belongs to the logError category, so enabling that category alone lets it
    // through and keeps the call traces out.
    const fmi2String errorsOnly[] = {"logError"};
    ASSERT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 1, errorsOnly), fmi2OK);
    log.clear();
    EXPECT_EQ(setInputDerivatives(c, {kU}, {3}, {5.0}), fmi2OK);
    expectOnlyLine(fmi2Warning, "logError",
                   "fmi2SetRealInputDerivatives: setting the input interpolation order 3 is ignored.");
    // Starts 0.5 past the time base, where a stored derivative would alter the result.
    ASSERT_EQ(doStep(c, 0.5, 0.5), fmi2OK);
    EXPECT_EQ(getReal(c, kDer), 1.0) << "nothing was stored";

    log.clear();
    const fmi2ValueReference vr[] = {kY, kY};
    const fmi2Integer order[] = {1, 2};
    // Starts at -1, which is neither expected answer, so both elements are seen to be written.
    double value[] = {-1.0, -1.0};
    EXPECT_EQ(fmu.fmi2GetRealOutputDerivatives(c, vr, 2, order, value), fmi2OK);
    // y rose by 0.5 over a step of 0.5, hence 1; the order that is not supported is answered with
    // 0.
    EXPECT_THAT(value, ElementsAre(1.0, 0.0));
    expectOnlyLine(fmi2Warning, "logError",
                   "fmi2GetRealOutputDerivatives: Request of the output interpolation order 2 is ignored.");
}

// The unsupported order comes first, so the test also shows that the call carries on with the
// elements after it.
TEST_F(CoSimulation, OutputDerivativeLinesFollowEachElement) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    log.clear();
    const fmi2ValueReference vr[] = {kY, kY};
    const fmi2Integer order[] = {2, 1};
    double value[] = {-1.0, -1.0};
    EXPECT_EQ(fmu.fmi2GetRealOutputDerivatives(c, vr, 2, order, value), fmi2OK);
    EXPECT_THAT(value, ElementsAre(0.0, 2.0));
    // The warning precedes the lines of the element it concerns, and that element still gets its
    // own value line.
    EXPECT_THAT(texts(), ElementsAre("fmi2GetRealOutputDerivatives: nvr= 2",
                                     "fmi2GetRealOutputDerivatives: Request of the output interpolation order 2 is "
                                     "ignored.",
                                     "fmi2GetRealOutputDerivatives: order 2: der(#r2#) = 0",
                                     "fmi2GetRealOutputDerivatives: ii=0   tt=0",
                                     "fmi2GetRealOutputDerivatives: order 1: der(#r2#) = 2",
                                     "fmi2GetRealOutputDerivatives: ii=0   tt=0"));
}

// The slope of the last step outlives the run: it can be read after termination and even after a
// failed call.
TEST_F(CoSimulation, OutputDerivativesAnswerAfterTheRun) {
    fmi2Component c = initialized();
    ASSERT_EQ(setReal(c, kU, 2.0), fmi2OK);
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(outputDerivative(c), 2.0);
    // A second termination is out of sequence and is used here to bring about the error state.
    EXPECT_EQ(fmu.fmi2Terminate(c), fmi2Error);
    EXPECT_EQ(outputDerivative(c), 2.0) << "and in StateError";

    // A separate instance that has not finished initialization shows the other end of the allowed
    // range.
    fmi2Component early = instantiate();
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(early), fmi2OK);
    // Removes the line left by the refused second termination.
    log.clear();
    EXPECT_TRUE(std::isnan(outputDerivative(early)));
    expectOnlyLine(fmi2Error, "logError", "fmi2GetRealOutputDerivatives: Illegal call sequence.");
}

// On a model exchange instance both calls return an error with no error line, and the instance
// goes on as if they had not been made.
TEST_F(CoSimulation, ModelExchangeInstancesGetNoDerivativesSilently) {
    fmi2Component c = instantiate(fmi2ModelExchange, fmi2True);
    log.clear();
    EXPECT_EQ(setInputDerivatives(c, {kU}, {1}, {1.0}), fmi2Error);
    // With logging on, the trace of the call is all that appears.
    EXPECT_THAT(texts(), ElementsAre("fmi2SetRealInputDerivatives: nvr= 1"));
    // Would fail if the refused call had moved the instance to its error state.
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK) << "the state is unchanged";
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2Terminate(c), fmi2OK);
    log.clear();
    EXPECT_TRUE(std::isnan(outputDerivative(c)));
    EXPECT_THAT(texts(), ElementsAre("fmi2GetRealOutputDerivatives: nvr= 1"));
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK) << "allowed from StateTerminated, not only StateError";
}

// Both calls check vr[], value[] and order[] in this order, even for nvr 0.
TEST_F(CoSimulation, NullArraysFailThePointerCheckInOrder) {
    const fmi2ValueReference vr[] = {kY};
    const fmi2Integer order[] = {1};
    double value[] = {0.0};
    // The flags say which arrays are passed; the others are null. In the second case value and
    // order are both null and value[] is the one named, which fixes the order of the checks.
    const struct {
        bool vr, value, order;
        size_t nvr;
        const char* argument;
    } cases[] = {{false, false, false, 0, "vr[]"},
                 {true, false, false, 1, "value[]"},
                 {false, true, true, 1, "vr[]"},
                 {true, true, false, 1, "order[]"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.argument);
        // Both calls take the same arguments apart from the direction of value, so one table
        // serves them.
        for (const std::string name : {"fmi2SetRealInputDerivatives", "fmi2GetRealOutputDerivatives"}) {
            fmi2Component c = initialized();
            const fmi2ValueReference* v = k.vr ? vr : nullptr;
            const fmi2Integer* o = k.order ? order : nullptr;
            double* x = k.value ? value : nullptr;
            const fmi2Status status = name == "fmi2SetRealInputDerivatives"
                                          ? fmu.fmi2SetRealInputDerivatives(c, v, k.nvr, o, x)
                                          : fmu.fmi2GetRealOutputDerivatives(c, v, k.nvr, o, x);
            EXPECT_EQ(status, fmi2Error);
            expectOnlyLine(fmi2Error, "logError",
                           name + ": Input pointer argument " + k.argument + " is NULL. Mocing to Error state.");
            log.clear();
            // The failed check moves the instance to its error state, so each round needs a new
            // one.
            EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2Error) << "StateError";
            log.clear();
            freeInstance(c);
        }
    }
}

// Only input 1 takes derivatives and only output 2 has one; the slot is the
// unsigned offset from those, so a reference below them is refused as well.
TEST_F(CoSimulation, DerivativeReferencesOutsideTheirRangeAreIllegal) {
    // The offsets are taken from 1: reference 2 gives 1, the first one out of range, while 0 wraps
    // around to 0xFFFFFFFF.
    for (const fmi2ValueReference bad : {0u, 2u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        fmi2Component c = initialized();
        ASSERT_EQ(setReal(c, kU, 1.0), fmi2OK);
        // A valid element comes first, so the bad reference is found in the middle of the call;
        // the whole call still fails.
        EXPECT_EQ(setInputDerivatives(c, {kU, bad}, {1, 1}, {3.0, 4.0}), fmi2Error);
        expectOnlyLine(fmi2Error, "logError",
                       "fmi2SetRealInputDerivatives: Illegal value reference " + std::to_string(bad) + ".");
        EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2Error) << "StateError";
        freeInstance(c);
        log.clear();
    }
    // For outputs the offsets are taken from 2, so 3 gives 1 and 1 wraps around to 0xFFFFFFFF.
    for (const fmi2ValueReference bad : {1u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        fmi2Component c = initialized();
        ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
        const fmi2ValueReference vr[] = {kY, bad};
        const fmi2Integer order[] = {1, 1};
        double value[] = {-1.0, -1.0};
        EXPECT_EQ(fmu.fmi2GetRealOutputDerivatives(c, vr, 2, order, value), fmi2Error);
        // The elements before the bad one are already written: the first holds the slope 0 of a
        // step in which y did not move, the second keeps its -1.
        EXPECT_THAT(value, ElementsAre(0.0, -1.0));
        expectOnlyLine(fmi2Error, "logError",
                       "fmi2GetRealOutputDerivatives: Illegal value reference " + std::to_string(bad) + ".");
        freeInstance(c);
        log.clear();
    }
}

// Cancelling returns an error without harming the instance, which takes a normal step afterwards.
TEST_F(CoSimulation, CancelStepIsNotImplemented) {
    fmi2Component c = initialized();
    EXPECT_EQ(fmu.fmi2CancelStep(c), fmi2Error);
    expectOnlyLine(fmi2Error, "logError", "fmi2CancelStep: Not implemented.");
    EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2OK) << "the state is unchanged";
    log.clear();
    EXPECT_EQ(fmu.fmi2CancelStep(nullptr), fmi2Error);
    // With a null instance nothing is logged.
    EXPECT_THAT(texts(), IsEmpty());
}

// Each query with each kind; the kinds a query answers itself give fmi2OK and
// no line, every other one fmi2Discard with a trace and, for the four standard
// kinds, an error line.
TEST_F(CoSimulation, StatusQueriesDeclineAllButTimeAndTermination) {
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
    // A start time other than 0 lets the time query be told apart from a zeroed value.
    ASSERT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 2.5, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);

    using Query = std::function<fmi2Status(fmi2StatusKind)>;
    // Start values that no correct answer would produce, such as 7 for a boolean; the checks after
    // the loops use them to see which variables were written.
    double real = -1.0;
    fmi2Boolean boolean = 7;
    fmi2Status status = fmi2Fatal;
    fmi2Integer integer = -1;
    fmi2String string = "untouched";
    // answered is the one kind the query replies to; -1 matches none of the kinds below, so such a
    // query has to decline them all.
    const struct {
        std::string name;
        Query query;
        int answered;
    } queries[] = {
        {"fmi2GetStatus", [&](fmi2StatusKind s) { return fmu.fmi2GetStatus(c, s, &status); }, -1},
        {"fmi2GetRealStatus", [&](fmi2StatusKind s) { return fmu.fmi2GetRealStatus(c, s, &real); },
         fmi2LastSuccessfulTime},
        {"fmi2GetIntegerStatus", [&](fmi2StatusKind s) { return fmu.fmi2GetIntegerStatus(c, s, &integer); }, -1},
        {"fmi2GetBooleanStatus", [&](fmi2StatusKind s) { return fmu.fmi2GetBooleanStatus(c, s, &boolean); },
         fmi2Terminated},
        {"fmi2GetStringStatus", [&](fmi2StatusKind s) { return fmu.fmi2GetStringStatus(c, s, &string); }, -1},
    };
    // Kind 7 lies outside the enumeration: it is traced as unknown and has no error text, so one
    // line is expected instead of two.
    const struct {
        int kind;
        std::string name, error;
    } kinds[] = {
        {fmi2DoStepStatus, "fmi2DoStepStatus",
         ": Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. This is not the case."},
        {fmi2PendingStatus, "fmi2PendingStatus",
         ": Can be called with fmi2PendingStatus when fmi2DoStep returned fmi2Pending. This is not the case."},
        {fmi2LastSuccessfulTime, "fmi2LastSuccessfulTime",
         ": Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned fmi2Discard. This is not the case."},
        {fmi2Terminated, "fmi2Terminated",
         ": Can be called with fmi2Terminated when fmi2DoStep returned fmi2Discard. This is not the case."},
        {7, "unknown", ""},
    };
    // Five queries times five kinds make 25 combinations, of which two are answered and 23
    // declined.
    for (const auto& q : queries) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(q.name + " " + k.name);
            log.clear();
            const fmi2Status result = q.query(static_cast<fmi2StatusKind>(k.kind));
            const auto lines = log.lines();
            if (k.kind == q.answered) {
                EXPECT_EQ(result, fmi2OK);
                EXPECT_THAT(texts(), IsEmpty());
                continue;
            }
            EXPECT_EQ(result, fmi2Discard);
            // An assertion, because the checks below index the lines.
            ASSERT_EQ(lines.size(), k.error.empty() ? 1u : 2u);
            EXPECT_EQ(lines[0].text, q.name + ": fmi2StatusKind = " + k.name);
            EXPECT_EQ(lines[0].status, fmi2OK);
            EXPECT_EQ(lines[0].category, "logFmiCall");
            if (!k.error.empty()) {
                EXPECT_EQ(lines[1].text, q.name + k.error);
                EXPECT_EQ(lines[1].status, fmi2Error);
                EXPECT_EQ(lines[1].category, "logError");
            }
        }
    }
    EXPECT_EQ(real, 2.5) << "the start time before the first step";
    EXPECT_EQ(boolean, fmi2False);
    EXPECT_EQ(status, fmi2Fatal) << "declined queries touch no value";
    EXPECT_EQ(integer, -1);
    EXPECT_STREQ(string, "untouched");
    // A declined query, unlike a refused one, does not lead to the error state.
    EXPECT_EQ(doStep(c, 2.5, 1.0), fmi2OK) << "the state is unchanged";
    EXPECT_EQ(fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &real), fmi2OK);
    // The step ran from 2.5 over 1.0.
    EXPECT_EQ(real, 3.5);
}

// Refused during initialization, allowed once the run is terminated.
TEST_F(CoSimulation, StatusQueriesNeedAStepState) {
    fmi2Component c = instantiate();
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    double real = -1.0;
    EXPECT_EQ(fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &real), fmi2Error);
    EXPECT_EQ(real, -1.0);
    expectOnlyLine(fmi2Error, "logError", "fmi2GetRealStatus: Illegal call sequence.");
    // The refused query left the error state, so the instance is reset and brought back to
    // initialization mode for the next query.
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    log.clear();
    fmi2Status status = fmi2OK;
    EXPECT_EQ(fmu.fmi2GetStatus(c, fmi2DoStepStatus, &status), fmi2Error);
    expectOnlyLine(fmi2Error, "logError", "fmi2GetStatus: Illegal call sequence.");

    fmi2Component done = initialized();
    ASSERT_EQ(fmu.fmi2Terminate(done), fmi2OK);
    fmi2Boolean terminated = 7;
    EXPECT_EQ(fmu.fmi2GetBooleanStatus(done, fmi2Terminated, &terminated), fmi2OK);
    // The answer is fmi2False even though fmi2Terminate was called before.
    EXPECT_EQ(terminated, fmi2False);

    // A null instance gives an error from each of the five queries; for the last two the value
    // pointer is null as well.
    EXPECT_EQ(fmu.fmi2GetStatus(nullptr, fmi2DoStepStatus, &status), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetRealStatus(nullptr, fmi2LastSuccessfulTime, &real), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetBooleanStatus(nullptr, fmi2Terminated, &terminated), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetIntegerStatus(nullptr, fmi2DoStepStatus, nullptr), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetStringStatus(nullptr, fmi2DoStepStatus, nullptr), fmi2Error);
}

// Uses the two kinds that are answered, since there the value has to be written through the
// pointer.
TEST_F(CoSimulation, AnsweredStatusNeedsAValuePointer) {
    fmi2Component c = initialized();
    EXPECT_EQ(fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, nullptr), fmi2Error);
    expectOnlyLine(fmi2Error, "logError",
                   "fmi2GetRealStatus: Input pointer argument value is NULL. Mocing to Error state.");
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    // The second query gets an instance of its own, because the first failure would otherwise
    // decide its result.
    c = initialized();
    log.clear();
    EXPECT_EQ(fmu.fmi2GetBooleanStatus(c, fmi2Terminated, nullptr), fmi2Error);
    expectOnlyLine(fmi2Error, "logError",
                   "fmi2GetBooleanStatus: Input pointer argument value is NULL. Mocing to Error state.");
    log.clear();
    // The null pointer did more than fail one call: the instance no longer steps.
    EXPECT_EQ(doStep(c, 0.0, 1.0), fmi2Error) << "StateError";
}

}  // namespace
