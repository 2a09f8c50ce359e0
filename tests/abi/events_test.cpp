// Landing on scheduled event times within a communication step, pass by pass,
// on the event test model: the first event at reals[4], each event moving the
// next one by reals[5]; der(x) = 1 from x = 20.
#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks how one communication step is split around events by comparing the exact log lines, the
// end values and the hook counters. Events::start supplies an initialized instance with zeroed
// counters and an empty log, so the expectations cover just the steps a test makes itself. The
// kLandings table feeds EventLanding, which runs the same step from 0 by 1 for each row. The
// remaining tests need more than a row can hold: a second step, extreme times, or the library
// loaded by EventsWithoutStates.
constexpr fmi2ValueReference kTime = 0, kX = 1, kY = 3, kFirstEvent = 4, kEventMove = 5;
// Hook counters: UpdateIODer, UpdateIO, UpdateEvent, F2_meshpoint, Save_outputs.
const std::vector<fmi2ValueReference> kCounters = {0, 1, 2, 3, 4};

// Fixture shared by the tests here; a derived fixture passes another library path and keeps the
// same GUID and start().
class Events : public FmuTest {
protected:
    explicit Events(const char* path = TEST_EVENTS_SO) : FmuTest(path, "{test-events}") {}

    // Returns an initialized instance whose event settings were written before Initialization Mode
    // ended, so they hold from the first step. The checks are EXPECT because ASSERT needs a
    // function returning void; a failure here is reported, but the caller carries on with c.
    fmi2Component start(double firstEvent, double move) {
        fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(setReal(c, kFirstEvent, firstEvent), fmi2OK);
        EXPECT_EQ(setReal(c, kEventMove, move), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        // Count from here: leaving Initialization Mode made its own UpdateIO call.
        const std::vector<fmi2Integer> zeros(kCounters.size(), 0);
        EXPECT_EQ(fmu.fmi2SetInteger(c, kCounters.data(), kCounters.size(), zeros.data()), fmi2OK);
        // Drops the setup messages, since the tests compare the whole log and not a part of it.
        log.clear();
        return c;
    }
};

// One row of the table: the inputs of start() and what the step must leave behind.
struct Landing {
    const char* label;
    double firstEvent, move;
    std::vector<std::string> lines;  // of a step from 0 by 1
    // 21 in each row, however the step is split: going back to -0.5 gives 20 - 0.5 + 1.5 = 21.
    double x;
    // In the order of kCounters. In these rows the first and fourth entries equal the number of
    // solver sub-steps, and UpdateIO runs once more for an event: InsideTheStep has two sub-steps
    // and one event, hence 2, 3, 1, 2, 1.
    std::vector<int> counters;
};

// The lines are matched in full, double and trailing spaces included. Read InsideTheStep as three
// passes: h is cut to 0.4 and x reaches 20.4; h becomes 0, so the event runs and moves to 0.4 + 10
// = 10.4; the remaining 0.6 brings x to 21. The pass that handles an event does not integrate,
// which is why no Solver line follows its "adjusted h=0".
const Landing kLandings[] = {
    {"InsideTheStep",
     0.4,
     10.0,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0 cp+h=1 h=1  ", "fmi2DoStep: adjusted h=0.4  eventHapens?=0 ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=20.4   h=0.4",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0.4 cp+h=1 h=0.6  ", "fmi2DoStep: adjusted h=0  eventHapens?=1 ",
      "fmi2DoStep: After event next event=10.4  ", "fmi2DoStep: Evt_DF?=1  TEv=10.4  time=0.4 cp+h=1 h=0.6  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0.4  x[0]=21   h=0.6",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {2, 3, 1, 2, 1}},
    {"AtTheCommunicationPoint",
     0.0,
     10.0,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=0  time=0 cp+h=1 h=1  ", "fmi2DoStep: adjusted h=0  eventHapens?=1 ",
      "fmi2DoStep: After event next event=10  ", "fmi2DoStep: Evt_DF?=1  TEv=10  time=0 cp+h=1 h=1  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=21   h=1",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {1, 2, 1, 1, 1}},
    // No lower bound: the first sub-step integrates back to the event.
    {"BeforeTheCommunicationPoint",
     -0.5,
     10.0,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=-0.5  time=0 cp+h=1 h=1  ", "fmi2DoStep: adjusted h=-0.5  eventHapens?=0 ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=19.5   h=-0.5",
      "fmi2DoStep: Evt_DF?=1  TEv=-0.5  time=-0.5 cp+h=1 h=1.5  ", "fmi2DoStep: adjusted h=0  eventHapens?=1 ",
      "fmi2DoStep: After event next event=9.5  ", "fmi2DoStep: Evt_DF?=1  TEv=9.5  time=-0.5 cp+h=1 h=1.5  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =-0.5  x[0]=21   h=1.5",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {2, 3, 1, 2, 1}},
    {"AfterTheStep",
     1.5,
     10.0,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=1.5  time=0 cp+h=1 h=1  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=21   h=1",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {1, 1, 0, 1, 1}},
    // A hook that does not move its event forward: the step runs on to its end.
    {"HookLeavesTheEventInPlace",
     0.4,
     0.0,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0 cp+h=1 h=1  ", "fmi2DoStep: adjusted h=0.4  eventHapens?=0 ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=20.4   h=0.4",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0.4 cp+h=1 h=0.6  ", "fmi2DoStep: adjusted h=0  eventHapens?=1 ",
      "fmi2DoStep: After event next event=0.4  ", "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0.4 cp+h=1 h=0.6  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0.4  x[0]=21   h=0.6",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {2, 3, 1, 2, 1}},
    {"HookMovesTheEventBack",
     0.4,
     -0.3,
     {"fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  solver='Euler_Explicit'",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0 cp+h=1 h=1  ", "fmi2DoStep: adjusted h=0.4  eventHapens?=0 ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=20.4   h=0.4",
      "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0.4 cp+h=1 h=0.6  ", "fmi2DoStep: adjusted h=0  eventHapens?=1 ",
      "fmi2DoStep: After event next event=0.1  ", "fmi2DoStep: Evt_DF?=1  TEv=0.1  time=0.4 cp+h=1 h=0.6  ",
      "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0.4  x[0]=21   h=0.6",
      "fmi2DoStep: Done. Current internal nx=1 time = 1, "},
     21.0,
     {2, 3, 1, 2, 1}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Landing.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Landing& k, std::ostream* os) { *os << k.label; }

// WithParamInterface adds GetParam() to a fixture that already derives from the GoogleTest base
// class.
class EventLanding : public Events, public ::testing::WithParamInterface<Landing> {};

TEST_P(EventLanding, StepFromZeroByOne) {
    const Landing& k = GetParam();
    fmi2Component c = start(k.firstEvent, k.move);
    // ASSERT, because the log and values below mean little after a failed step.
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    EXPECT_THAT(texts(), ElementsAreArray(k.lines));
    // Time must equal the end exactly, with no rounding left over from the sub-steps; x is a sum
    // of sub-steps and gets the few ulps of EXPECT_DOUBLE_EQ.
    EXPECT_EQ(getReal(c, kTime), 1.0);
    EXPECT_DOUBLE_EQ(getReal(c, kX), k.x);
    EXPECT_EQ(getIntegers(c, kCounters), k.counters);
}

// Labels become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Events, EventLanding, ::testing::ValuesIn(kLandings),
                         [](const auto& info) { return std::string(info.param.label); });

// An event less than 1e-12 before the end is left for the next step, whose
// first pass handles it: h is the tiny difference back to it.
TEST_F(Events, EventWithinTheToleranceOfTheEndWaitsForTheNextStep) {
    // 2^-41 is about 4.55e-13, and subtracting this power of two from 1 is exact in a double. The
    // log still shows TEv=1, as it prints six significant digits.
    const double event = 1.0 - 0x1p-41;
    fmi2Component c = start(event, 10.0);
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    EXPECT_THAT(texts(), ElementsAre("fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  "
                                     "solver='Euler_Explicit'",
                                     "fmi2DoStep: Evt_DF?=1  TEv=1  time=0 cp+h=1 h=1  ",
                                     "fmi2DoStep: Solver=Euler_Explicit  intermediate step =0  x[0]=21   h=1",
                                     "fmi2DoStep: Done. Current internal nx=1 time = 1, "));
    // Index 2 is UpdateEvent: the first step must not have run the event.
    EXPECT_EQ(getIntegers(c, {2})[0], 0);
    // Only the log is cleared; the counters keep running across both steps.
    log.clear();
    ASSERT_EQ(doStep(c, 1.0, 1.0), fmi2OK);
    EXPECT_THAT(texts(), ElementsAre("fmi2DoStep: currentCommunicationPoint = 1, communicationStepSize = 1  "
                                     "solver='Euler_Explicit'",
                                     "fmi2DoStep: Evt_DF?=1  TEv=1  time=1 cp+h=2 h=1  ",
                                     "fmi2DoStep: adjusted h=-4.54747e-13  eventHapens?=1 ",
                                     "fmi2DoStep: After event next event=11  ",
                                     "fmi2DoStep: Evt_DF?=1  TEv=11  time=1 cp+h=2 h=1  ",
                                     "fmi2DoStep: Solver=Euler_Explicit  intermediate step =1  x[0]=22   h=1",
                                     "fmi2DoStep: Done. Current internal nx=1 time = 2, "));
    EXPECT_EQ(getReal(c, kTime), 2.0);
    // Totals of both steps: 1, 1, 0, 1, 1 from the first, as in AfterTheStep, plus 1, 2, 1, 1, 1
    // from the second, as in AtTheCommunicationPoint.
    EXPECT_THAT(getIntegers(c, kCounters), ElementsAre(2, 3, 1, 2, 2));
}

// Without states the outputs are saved in place of every solver sub-step, so
// the output derivative spans only the last pass: y = t * t from 0.4 to 1.
// An event whose sub-step from the local time would overflow cannot be landed
// on; the step still ends at its end (it once looped forever on a NaN time).
TEST_F(Events, AnEventOutOfReachIsNotLandedOn) {
    // From top, the way back to -1e300 is -1e300 - top, which overflows to minus infinity. 1e300
    // is far above the spacing of doubles near top, about 2e292, so it is not rounded away.
    fmi2Component c = start(-1e300, 0.0);
    const double top = std::numeric_limits<double>::max();
    // Adding 1 to top is lost in rounding, so the step has no length.
    ASSERT_EQ(fmu.fmi2DoStep(c, top, 1.0, fmi2True), fmi2OK);  // the end is `top` itself
    EXPECT_EQ(getReal(c, kTime), top);
    // From -top the distance to the event is top - 1e300, which is finite, and the end is -top +
    // top = 0. The move of 0 leaves the event where it was, yet the step must still finish.
    EXPECT_EQ(fmu.fmi2DoStep(c, -top, top, fmi2True), fmi2OK);
    EXPECT_EQ(getReal(c, kTime), 0.0) << "reachable from here: landed on, then on to the end";
}

class EventsWithoutStates : public Events {
protected:
    EventsWithoutStates() : Events(TEST_EVENTS_NO_STATE_SO) {}
};

TEST_F(EventsWithoutStates, SaveOutputsTakesThePlaceOfTheSolver) {
    fmi2Component c = start(0.4, 10.0);
    ASSERT_EQ(doStep(c, 0.0, 1.0), fmi2OK);
    EXPECT_THAT(texts(),
                ElementsAre("fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 1  "
                            "solver='Euler_Explicit'",
                            "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0 cp+h=1 h=1  ",
                            "fmi2DoStep: adjusted h=0.4  eventHapens?=0 ",
                            "fmi2DoStep: Evt_DF?=1  TEv=0.4  time=0.4 cp+h=1 h=0.6  ",
                            "fmi2DoStep: adjusted h=0  eventHapens?=1 ", "fmi2DoStep: After event next event=10.4  ",
                            "fmi2DoStep: Evt_DF?=1  TEv=10.4  time=0.4 cp+h=1 h=0.6  ",
                            "fmi2DoStep: Done. Current internal nx=0 time = 1, "));
    // Same event and step as InsideTheStep, which expects 2, 3, 1, 2, 1. With no solver running,
    // UpdateIODer stays at 0 and Save_outputs gains one call for each of the two sub-steps.
    EXPECT_THAT(getIntegers(c, kCounters), ElementsAre(0, 3, 1, 2, 3));
    EXPECT_EQ(getReal(c, kY), 1.0);
    log.clear();
    const fmi2ValueReference vr = kY;
    const fmi2Integer order = 1;
    double slope = 0.0;
    ASSERT_EQ(fmu.fmi2GetRealOutputDerivatives(c, &vr, 1, &order, &slope), fmi2OK);
    // (1 - 0.16) / 0.6 = 1.4. A difference over the whole step would give 1, and the true
    // derivative of t * t at the end is 2, so the value tells the three apart.
    EXPECT_DOUBLE_EQ(slope, (1.0 - 0.4 * 0.4) / 0.6);
    // tt is the start of the span, the time at which the event was landed on.
    EXPECT_EQ(texts().back(), "fmi2GetRealOutputDerivatives: ii=0   tt=0.4");
}

}  // namespace
