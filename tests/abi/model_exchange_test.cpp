// The Model Exchange calls, on simpleThermal and on test models with no
// states and with two states and two event indicators.
#include <cmath>
#include <cstring>
#include <functional>

#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts an instance into a chosen mode, makes Model Exchange calls and checks results, log lines
// and the state left behind. The fixture's inMode() does the driving and empties the log, so a
// test sees just the lines of its own calls. Refused calls are listed in a table and run by one
// parameterized test, which expects one error, untouched buffers and StateError. The models with
// no states and with two states count their output evaluations, which shows when stale outputs are
// really computed again.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kC = 6;

// StepComplete is the one Co-Simulation mode here; the others are reached with a Model Exchange
// instance.
enum class Mode { Instantiated, Initialization, Event, ContinuousTime, StepComplete, Terminated, Error };

// Drives instances to any mode; the log starts empty afterwards.
class ModelExchangeTest : public FmuTest {
protected:
    using FmuTest::FmuTest;

    // Returns a new instance on each call. Failed steps on the way are reported with EXPECT, so
    // the function still returns.
    fmi2Component inMode(Mode mode, fmi2Boolean loggingOn = fmi2True) {
        const fmi2Type type = mode == Mode::StepComplete ? fmi2CoSimulation : fmi2ModelExchange;
        fmi2Component c = nullptr;
        switch (mode) {
            case Mode::Instantiated:
                c = instantiate(type, loggingOn);
                break;
            case Mode::Initialization:
                c = instantiate(type, loggingOn);
                EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
                break;
            // The same calls lead to both: after initialization a Model Exchange instance is in
            // Event Mode, and a Co-Simulation instance waits between communication steps.
            case Mode::Event:
            case Mode::StepComplete:
                c = initialized(type, loggingOn);
                break;
            case Mode::ContinuousTime:
                c = initialized(type, loggingOn);
                EXPECT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK);
                break;
            case Mode::Terminated:
                c = initialized(type, loggingOn);
                EXPECT_EQ(fmu.fmi2Terminate(c), fmi2OK);
                break;
            case Mode::Error:
                c = instantiate(type, loggingOn);
                // Leaving Initialization Mode without having entered it is refused, which is a
                // short way into StateError.
                EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2Error);
                break;
        }
        log.clear();
        return c;
    }

    // In every mode of inMode() but Terminated and Error, fmi2SetReal is
    // allowed, while StateError refuses it.
    bool inStateError(fmi2Component c) {
        // The probe is itself a write: it sets the input to 0, or is refused and logs an error.
        // The log is therefore cleared on both sides, and callers must have copied the lines they
        // need.
        log.clear();
        const bool refused = setReal(c, kU, 0.0) == fmi2Error;
        log.clear();
        return refused;
    }
};

using ModelExchange = ModelExchangeTest;

TEST_F(ModelExchange, ARunThroughEventAndContinuousTimeMode) {
    for (fmi2Boolean loggingOn : {fmi2True, fmi2False}) {
        SCOPED_TRACE(loggingOn ? "calls logged" : "calls not logged");
        fmi2Component c = instantiate(fmi2ModelExchange, loggingOn);
        ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(setReal(c, kC, 2.0), fmi2OK);
        ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
        ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        log.clear();

        // Every field starts with a value the call must change, so a field left unwritten would be
        // noticed.
        fmi2EventInfo info{1, 1, 1, 1, 1, 9.0};
        ASSERT_EQ(fmu.fmi2NewDiscreteStates(c, &info), fmi2OK);
        EXPECT_FALSE(info.newDiscreteStatesNeeded || info.terminateSimulation ||
                     info.nominalsOfContinuousStatesChanged || info.valuesOfContinuousStatesChanged ||
                     info.nextEventTimeDefined);
        EXPECT_EQ(info.nextEventTime, 0.0);
        // fmi2NewDiscreteStates does not leave Event Mode; only this call does.
        ASSERT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK) << "still in Event Mode";

        ASSERT_EQ(fmu.fmi2SetTime(c, 0.5), fmi2OK);
        const double x = 25.0;
        ASSERT_EQ(fmu.fmi2SetContinuousStates(c, &x, 1), fmi2OK);
        double state = -1, der = -1;
        ASSERT_EQ(fmu.fmi2GetContinuousStates(c, &state, 1), fmi2OK);
        EXPECT_EQ(state, 25.0);
        ASSERT_EQ(fmu.fmi2GetDerivatives(c, &der, 1), fmi2OK);
        // The derivative is 1 / 2 * 3 = 1.5, whatever state the host has set.
        EXPECT_EQ(der, 1.5);
        // Both start as true so that the false values below must come from the call.
        fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
        ASSERT_EQ(fmu.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
        EXPECT_EQ(enterEventMode, fmi2False);
        EXPECT_EQ(terminate, fmi2False);

        // Real inputs may change in Continuous-Time Mode, and the next derivative has to use the
        // new one: 1 / 2 * 4 = 2.
        ASSERT_EQ(setReal(c, kU, 4.0), fmi2OK);
        ASSERT_EQ(fmu.fmi2GetDerivatives(c, &der, 1), fmi2OK);
        EXPECT_EQ(der, 2.0);
        EXPECT_EQ(getReal(c, kY), 25.0) << "the output follows the state set by the host";
        EXPECT_EQ(getReal(c, kTime), 0.5);
        double nominal = -1;
        ASSERT_EQ(fmu.fmi2GetNominalsOfContinuousStates(c, &nominal, 1), fmi2OK);
        EXPECT_EQ(nominal, 1.0);
        // simpleThermal has no event indicators, so a null array with count 0 is valid. The call
        // leaves no line in the log expected below.
        EXPECT_EQ(fmu.fmi2GetEventIndicators(c, nullptr, 0), fmi2OK);

        ASSERT_EQ(fmu.fmi2EnterEventMode(c), fmi2OK);
        ASSERT_EQ(fmu.fmi2EnterEventMode(c), fmi2OK) << "allowed from Event Mode too";
        ASSERT_EQ(fmu.fmi2NewDiscreteStates(c, &info), fmi2OK);

        if (!loggingOn) {
            EXPECT_THAT(texts(), IsEmpty());
            continue;
        }
        // The texts are compared literally and in order. fmi2SetReal writes a line with the count
        // and one per value, fmi2GetReal just one per value, and the line for the nominals uses a
        // shorter name than the call.
        EXPECT_THAT(texts(),
                    ElementsAre("fmi2NewDiscreteStates", "fmi2EnterContinuousTimeMode", "fmi2SetTime: time=0.5",
                                "fmi2SetContinuousStates: done", "fmi2GetContinuousStates: done.",
                                "fmi2GetDerivatives: done.", "fmi2CompletedIntegratorStep", "fmi2SetReal: nvr = 1",
                                "fmi2SetReal: #r1# = 4", "fmi2GetDerivatives: done.", "fmi2GetReal: #r2# = 25",
                                "fmi2GetReal: #r0# = 0.5", "fmi2GetNominalContinuousStates: x_nominal[0..0] = 1.0",
                                "fmi2EnterEventMode", "fmi2EnterEventMode", "fmi2NewDiscreteStates"));
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.status, fmi2OK);
            EXPECT_EQ(line.category, "logFmiCall");
        }
    }
}

TEST_F(ModelExchange, NominalsAreAnsweredBeforeInitializationButNotDuringIt) {
    fmi2Component c = inMode(Mode::Instantiated);
    double nominal = -1;
    EXPECT_EQ(fmu.fmi2GetNominalsOfContinuousStates(c, &nominal, 1), fmi2OK);
    EXPECT_EQ(nominal, 1.0);
    // From here on the nominals are refused, which the table of refusals covers, but the states
    // may be read.
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    double state = -1;
    EXPECT_EQ(fmu.fmi2GetContinuousStates(c, &state, 1), fmi2OK);
    // The state is still 0; the initial temperature reaches it only at the exit.
    EXPECT_EQ(state, 0.0) << "no block is evaluated before the exit";
}

// One refused call: the mode it is made in, the call (given an array of four
// sentinels and two flags to write into) and its one message.
struct Refusal {
    const char* name;
    Mode mode;
    // The library is an argument because the table is built before any test has loaded one.
    std::function<fmi2Status(Fmi2Library&, fmi2Component, double*, fmi2Boolean*)> call;
    const char* text;
};

// Failure messages show the row's name instead of the bytes of the std::function.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
std::string refusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

// Apart from the fault it is named for, a row's call is valid, so its message can have no other
// cause. A null array, for instance, comes with the right count, or the count would be refused
// first.
const Refusal kRefusals[] = {
    {"SetContinuousStatesWithNoCount", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2SetContinuousStates(c, a, 0); },
     "fmi2SetContinuousStates: Invalid argument nx = 0. Expected 1."},
    {"SetContinuousStatesWithACountBeyond32Bits", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) {
         // Cut to 32 bits, this count would be 1, exactly what the model expects. It has to be
         // refused all the same, and the message shows it as -1.
         return f.fmi2SetContinuousStates(c, a, (size_t{1} << 32) + 1);
     },
     "fmi2SetContinuousStates: Invalid argument nx = -1. Expected 1."},
    {"SetContinuousStatesWithoutArray", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2SetContinuousStates(c, nullptr, 1); },
     "fmi2SetContinuousStates: Input pointer argument x[] is NULL. Mocing to Error state."},
    {"SetContinuousStatesInEventMode", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2SetContinuousStates(c, a, 1); },
     "fmi2SetContinuousStates: Illegal call sequence."},
    {"GetDerivativesWithTwo", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2GetDerivatives(c, a, 2); },
     "fmi2GetDerivatives: Invalid argument nx = 2. Expected 1."},
    {"GetDerivativesWithoutArray", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2GetDerivatives(c, nullptr, 1); },
     "fmi2GetDerivatives: Input pointer argument derivatives[] is NULL. Mocing to Error state."},
    {"GetDerivativesBetweenCommunicationSteps", Mode::StepComplete,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2GetDerivatives(c, a, 1); },
     "fmi2GetDerivatives: Illegal call sequence."},
    {"GetEventIndicatorsWithOne", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2GetEventIndicators(c, a, 1); },
     "fmi2GetEventIndicators: Invalid argument ni = 1. Expected 0."},
    {"GetEventIndicatorsBeforeInitialization", Mode::Instantiated,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2GetEventIndicators(c, a, 0); },
     "fmi2GetEventIndicators: Illegal call sequence."},
    {"GetContinuousStatesWithoutArray", Mode::Initialization,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2GetContinuousStates(c, nullptr, 1); },
     "fmi2GetContinuousStates: Input pointer argument states[] is NULL. Mocing to Error state."},
    {"GetContinuousStatesBeforeInitialization", Mode::Instantiated,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) { return f.fmi2GetContinuousStates(c, a, 1); },
     "fmi2GetContinuousStates: Illegal call sequence."},
    {"NominalsWithNoCount", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) {
         return f.fmi2GetNominalsOfContinuousStates(c, a, 0);
     },
     "fmi2GetNominalContinuousStates: Invalid argument nx = 0. Expected 1."},
    {"NominalsWithoutArray", Mode::Instantiated,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) {
         return f.fmi2GetNominalsOfContinuousStates(c, nullptr, 1);
     },
     "fmi2GetNominalContinuousStates: Input pointer argument x_nominal[] is NULL. Mocing to Error state."},
    {"NominalsInInitializationMode", Mode::Initialization,
     [](Fmi2Library& f, fmi2Component c, double* a, fmi2Boolean*) {
         // Refused for its order, the call is logged under its full name, while the count and
         // pointer errors above say fmi2GetNominalContinuousStates.
         return f.fmi2GetNominalsOfContinuousStates(c, a, 1);
     },
     "fmi2GetNominalsOfContinuousStates: Illegal call sequence."},
    {"CompletedIntegratorStepWithoutEnterEventMode", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean* b) {
         // The other flag is valid, and the row after this one swaps the two, so each pointer has
         // its own check and message.
         return f.fmi2CompletedIntegratorStep(c, fmi2False, nullptr, b);
     },
     "fmi2CompletedIntegratorStep: Input pointer argument enterEventMode is NULL. Mocing to Error state."},
    {"CompletedIntegratorStepWithoutTerminateSimulation", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean* b) {
         return f.fmi2CompletedIntegratorStep(c, fmi2False, b, nullptr);
     },
     "fmi2CompletedIntegratorStep: Input pointer argument terminateSimulation is NULL. Mocing to Error state."},
    {"CompletedIntegratorStepInEventMode", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean* b) {
         // Two separate flags, so a write to either would show in the caller's sentinels.
         return f.fmi2CompletedIntegratorStep(c, fmi2False, b, b + 1);
     },
     "fmi2CompletedIntegratorStep: Illegal call sequence."},
    {"NewDiscreteStatesWithoutEventInfo", Mode::Event,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2NewDiscreteStates(c, nullptr); },
     "fmi2NewDiscreteStates: Input pointer argument eventInfo is NULL. Mocing to Error state."},
    {"NewDiscreteStatesInContinuousTimeMode", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) {
         // A valid record rules out the null check; only the mode can be the reason for the
         // refusal.
         fmi2EventInfo info{};
         return f.fmi2NewDiscreteStates(c, &info);
     },
     "fmi2NewDiscreteStates: Illegal call sequence."},
    {"EnterContinuousTimeModeTwice", Mode::ContinuousTime,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2EnterContinuousTimeMode(c); },
     "fmi2EnterContinuousTimeMode: Illegal call sequence."},
    {"EnterEventModeInInitializationMode", Mode::Initialization,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2EnterEventMode(c); },
     "fmi2EnterEventMode: Illegal call sequence."},
    {"SetTimeInInitializationMode", Mode::Initialization,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2SetTime(c, 1.0); },
     "fmi2SetTime: Illegal call sequence."},
    {"SetTimeBetweenCommunicationSteps", Mode::StepComplete,
     [](Fmi2Library& f, fmi2Component c, double*, fmi2Boolean*) { return f.fmi2SetTime(c, 1.0); },
     "fmi2SetTime: Illegal call sequence."},
};

class ModelExchangeRefusal : public ModelExchangeTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ModelExchangeRefusal, WritesOneErrorTouchesNothingAndEntersStateError) {
    const Refusal& r = GetParam();
    fmi2Component c = inMode(r.mode);  // calls logged: no trace may slip out before a check
    // No call here has a reason to write -7, so a changed element means the call wrote before it
    // finished checking.
    double array[4] = {-7, -7, -7, -7};
    // 7 is neither fmi2True nor fmi2False, so even a flag set to its usual value would be seen.
    fmi2Boolean flags[2] = {7, 7};
    EXPECT_EQ(r.call(fmu, c, array, flags), fmi2Error);
    const auto lines = log.lines();
    // Calls are logged in this mode, so a trace line written before the check would make this 2.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, r.text);
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, "logError");
    EXPECT_THAT(array, ElementsAre(-7, -7, -7, -7));
    EXPECT_THAT(flags, ElementsAre(7, 7));
    // Last, because the probe clears the log and writes to the instance.
    EXPECT_TRUE(inStateError(c));
}

INSTANTIATE_TEST_SUITE_P(Calls, ModelExchangeRefusal, ::testing::ValuesIn(kRefusals), refusalName);

TEST_F(ModelExchange, ANullInstanceIsRefusedSilently) {
    // The arguments are otherwise usable, except in the last call, so that the null instance
    // decides. Without an instance there is no logger to report to, and the status is the only
    // answer.
    double a = 0;
    fmi2Boolean b = 0;
    fmi2EventInfo info{};
    EXPECT_EQ(fmu.fmi2EnterEventMode(nullptr), fmi2Error);
    EXPECT_EQ(fmu.fmi2NewDiscreteStates(nullptr, &info), fmi2Error);
    EXPECT_EQ(fmu.fmi2EnterContinuousTimeMode(nullptr), fmi2Error);
    EXPECT_EQ(fmu.fmi2CompletedIntegratorStep(nullptr, fmi2False, &b, &b), fmi2Error);
    EXPECT_EQ(fmu.fmi2SetTime(nullptr, 1.0), fmi2Error);
    EXPECT_EQ(fmu.fmi2SetContinuousStates(nullptr, &a, 1), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetDerivatives(nullptr, &a, 1), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetEventIndicators(nullptr, &a, 0), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetContinuousStates(nullptr, &a, 1), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetNominalsOfContinuousStates(nullptr, &a, 1), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetDirectionalDerivative(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), fmi2Error);
    EXPECT_THAT(texts(), IsEmpty());
}

TEST_F(ModelExchange, DirectionalDerivativeIsRefusedInEveryStateWithoutChangingIt) {
    // A call each state admits and StateError refuses, where there is one.
    const std::pair<Mode, std::function<fmi2Status(fmi2Component)>> modes[] = {
        {Mode::Instantiated, [&](fmi2Component c) { return fmu.fmi2EnterInitializationMode(c); }},
        {Mode::Initialization, [&](fmi2Component c) { return fmu.fmi2ExitInitializationMode(c); }},
        {Mode::Event, [&](fmi2Component c) { return fmu.fmi2EnterContinuousTimeMode(c); }},
        {Mode::ContinuousTime,
         [&](fmi2Component c) {
             double x = 0;
             // The state is read and written back unchanged. The write is the part StateError
             // refuses; the read only supplies its value.
             return fmu.fmi2GetContinuousStates(c, &x, 1) == fmi2OK ? fmu.fmi2SetContinuousStates(c, &x, 1) : fmi2Error;
         }},
        {Mode::StepComplete, [&](fmi2Component c) { return fmu.fmi2Terminate(c); }},
        {Mode::Terminated, nullptr},
        {Mode::Error, [&](fmi2Component c) { return setReal(c, kU, 1.0) == fmi2Error ? fmi2OK : fmi2Error; }},
    };
    // Each pass takes a new instance, since the probe usually moves it to another mode. Terminated
    // has no probe, and for Error the probe turns the result around: a refused write counts as
    // fmi2OK.
    for (const auto& [mode, probe] : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        fmi2Component c = inMode(mode);
        const fmi2ValueReference unknown = kY, known = kU;
        const double dvKnown = 1.0;
        double dvUnknown = -7;
        // Unlike the other refusals, this one must leave the state alone, so the probe below has
        // to succeed.
        EXPECT_EQ(fmu.fmi2GetDirectionalDerivative(c, &unknown, 1, &known, 1, &dvKnown, &dvUnknown), fmi2Error);
        // The result keeps its sentinel.
        EXPECT_EQ(dvUnknown, -7);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "fmi2GetDirectionalDerivative Function is not implemented.");
        EXPECT_EQ(lines[0].status, fmi2Error);
        EXPECT_EQ(lines[0].category, "logError");
        if (probe) {
            EXPECT_EQ(probe(c), fmi2OK);
        }
    }
}

// The variables model: no states, no event indicators; integer 1 counts the
// output evaluations.
class NoStates : public ModelExchangeTest {
protected:
    NoStates() : ModelExchangeTest(TEST_VARIABLES_SO, "{test-variables}") {}
    // Reading the counter is itself a getter call: if the outputs are stale it evaluates them
    // first, and the number returned includes that evaluation.
    int evaluations(fmi2Component c) {
        const fmi2ValueReference vr = 1;
        fmi2Integer n = -1;
        EXPECT_EQ(fmu.fmi2GetInteger(c, &vr, 1, &n), fmi2OK);
        return n;
    }
};

TEST_F(NoStates, OnlyRealsMayBeSetInContinuousTimeMode) {
    const std::pair<const char*, std::function<fmi2Status(fmi2Component)>> setters[] = {
        {"fmi2SetInteger",
         [&](fmi2Component c) {
             const fmi2ValueReference vr = 0;
             const fmi2Integer v = 1;
             return fmu.fmi2SetInteger(c, &vr, 1, &v);
         }},
        {"fmi2SetBoolean",
         [&](fmi2Component c) {
             const fmi2ValueReference vr = 0;
             const fmi2Boolean v = fmi2True;
             return fmu.fmi2SetBoolean(c, &vr, 1, &v);
         }},
        {"fmi2SetString",
         [&](fmi2Component c) {
             const fmi2ValueReference vr = 0;
             const fmi2String v = "text";
             return fmu.fmi2SetString(c, &vr, 1, &v);
         }},
    };
    for (const auto& [name, set] : setters) {
        // A refused setter leaves the instance in StateError, so each one gets its own.
        fmi2Component c = inMode(Mode::ContinuousTime, fmi2False);
        // The real setter works in the same mode, and the output follows as twice the input: 5
        // gives 10.
        EXPECT_EQ(setReal(c, 1, 5.0), fmi2OK);
        EXPECT_EQ(getReal(c, 2), 10.0);
        EXPECT_EQ(set(c), fmi2Error);
        EXPECT_THAT(texts(), ElementsAre(std::string(name) + ": Illegal call sequence."));
        EXPECT_TRUE(inStateError(c));
    }
}

TEST_F(NoStates, ZeroCountsReturnAtOnce) {
    fmi2Component c = inMode(Mode::ContinuousTime);
    // This read also brings the outputs up to date, so the write that follows is what makes them
    // stale.
    const int before = evaluations(c);
    ASSERT_EQ(setReal(c, 1, 3.0), fmi2OK);  // outputs stale from here on
    log.clear();
    // With a count of 0 and a model of size 0, the null arrays are never looked at and not even a
    // trace line is written.
    EXPECT_EQ(fmu.fmi2SetContinuousStates(c, nullptr, 0), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetDerivatives(c, nullptr, 0), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetEventIndicators(c, nullptr, 0), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetContinuousStates(c, nullptr, 0), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetNominalsOfContinuousStates(c, nullptr, 0), fmi2OK);
    EXPECT_THAT(texts(), IsEmpty());
    // A snapshot copies the vectors as they stand: nothing was evaluated.
    fmi2FMUstate s = nullptr;
    // A getter would evaluate the stale outputs and hide the answer, so the values are taken from
    // the snapshot's bytes.
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    fmi2Integer counted = -1;
    double output = -1;
    // The reals start 8 bytes in. Three of them take 24 bytes and integer 0 takes 4, which puts
    // integer 1 at byte 36.
    memcpy(&counted, static_cast<char*>(s) + 8 + 3 * 8 + 4, sizeof counted);
    // Real 2 lies at 8 + 16 = 24. It still holds 0, although the input 3 calls for 6.
    memcpy(&output, static_cast<char*>(s) + 8 + 2 * 8, sizeof output);
    EXPECT_EQ(counted, before);
    EXPECT_EQ(output, 0.0);
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
    // The first real getter call now makes up for the one pending evaluation.
    EXPECT_EQ(evaluations(c), before + 1);
    EXPECT_EQ(getReal(c, 2), 6.0);
}

TEST_F(NoStates, SetTimeMarksTheOutputsStaleOnlyWhenTheTimeChanges) {
    fmi2Component c = inMode(Mode::Event);
    const int before = evaluations(c);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pairs of a time and the evaluations expected so far. The clock already stands at 0, so
    // setting 0 changes nothing, nor does the second 2. NaN is unequal to itself, so setting it
    // twice counts as two changes.
    const std::pair<double, int> steps[] = {{0.0, 0}, {nan, 1}, {nan, 2}, {2.0, 3}, {2.0, 3}, {3.0, 4}};
    log.clear();
    for (const auto& [time, evaluated] : steps) {
        ASSERT_EQ(fmu.fmi2SetTime(c, time), fmi2OK);
        // The counter is read after each step, which uses up the stale mark; two changes in a row
        // would otherwise cost only one evaluation.
        EXPECT_EQ(evaluations(c), before + evaluated) << "after fmi2SetTime(" << time << ")";
    }
    // Reading the counter logs lines too, so only those of fmi2SetTime are kept. A line appears
    // for each call, even when the time stays the same.
    std::vector<std::string> setTimeLines;
    for (const auto& t : texts())
        if (t.rfind("fmi2SetTime", 0) == 0) setTimeLines.push_back(t);
    EXPECT_THAT(setTimeLines, ElementsAre("fmi2SetTime: time=0", "fmi2SetTime: time=nan", "fmi2SetTime: time=nan",
                                          "fmi2SetTime: time=2", "fmi2SetTime: time=2", "fmi2SetTime: time=3"));
    EXPECT_EQ(getReal(c, kTime), 3.0);
}

// Two states at reals 1 and 2, their derivatives x1 and -x0 at 3 and 4, two
// event indicators; integer 0 counts the output evaluations.
class TwoStates : public ModelExchangeTest {
protected:
    TwoStates() : ModelExchangeTest(TEST_STATES_SO, "{test-states}") {}
    // Works as in the model without states: a read evaluates stale outputs first and counts that
    // evaluation.
    int evaluations(fmi2Component c) {
        const fmi2ValueReference vr = 0;
        fmi2Integer n = -1;
        EXPECT_EQ(fmu.fmi2GetInteger(c, &vr, 1, &n), fmi2OK);
        return n;
    }
};

TEST_F(TwoStates, ArraysFollowTheStateAndDerivativeIndices) {
    fmi2Component c = inMode(Mode::ContinuousTime);
    const double x[] = {1.0, 2.0};
    ASSERT_EQ(fmu.fmi2SetContinuousStates(c, x, 2), fmi2OK);
    const int before = evaluations(c);  // evaluates the stale outputs once
    EXPECT_THAT(getReals(c, {1, 2}), ElementsAre(1.0, 2.0));
    double states[2] = {}, ders[2] = {}, z[2] = {}, nominals[2] = {};
    ASSERT_EQ(fmu.fmi2GetContinuousStates(c, states, 2), fmi2OK);
    EXPECT_THAT(states, ElementsAre(1.0, 2.0));
    // The new time makes the outputs stale again, so fmi2GetDerivatives has something to evaluate.
    ASSERT_EQ(fmu.fmi2SetTime(c, 1.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2GetDerivatives(c, ders, 2), fmi2OK);
    // With the states 1 and 2, the derivatives are x1 = 2 and -x0 = -1.
    EXPECT_THAT(ders, ElementsAre(2.0, -1.0));
    // Reading the counter adds nothing here, because fmi2GetDerivatives has left the outputs
    // fresh.
    EXPECT_EQ(evaluations(c), before + 1) << "evaluated by fmi2GetDerivatives";
    ASSERT_EQ(fmu.fmi2SetTime(c, 2.0), fmi2OK);
    log.clear();
    ASSERT_EQ(fmu.fmi2GetEventIndicators(c, z, 2), fmi2OK);
    // The second call finds fresh outputs. It logs its two lines again but must not evaluate.
    ASSERT_EQ(fmu.fmi2GetEventIndicators(c, z, 2), fmi2OK);
    EXPECT_THAT(z, ElementsAre(1.0, 1.0));
    ASSERT_EQ(fmu.fmi2GetNominalsOfContinuousStates(c, nominals, 2), fmi2OK);
    EXPECT_THAT(nominals, ElementsAre(1.0, 1.0));
    // Event indicators get a line each, while the nominals share one line giving their index
    // range.
    EXPECT_THAT(texts(), ElementsAre("fmi2GetEventIndicators: z[0] = 1", "fmi2GetEventIndicators: z[1] = 1",
                                     "fmi2GetEventIndicators: z[0] = 1", "fmi2GetEventIndicators: z[1] = 1",
                                     "fmi2GetNominalContinuousStates: x_nominal[0..1] = 1.0"));
    EXPECT_EQ(evaluations(c), before + 2) << "evaluated once by the first fmi2GetEventIndicators";
}

}  // namespace
