// The FMI 3.0 rules beyond the calls × states table, one table per rule:
// which variable may be set in which state by its causality, variability and
// initial, and the arguments each call must carry. A call outside the rules
// returns fmi3Error, says so in one line that names the call, writes nothing
// and leaves the instance in Terminated.
#include <cmath>

#include "fmu3_fixture.h"

namespace {

using namespace fmi3test;

using States = unsigned;
// One bit per state, so a set of states is an OR of bits and membership a single AND: a state
// numbered 3 becomes 1 << 3 = 8.
constexpr States bit(State s) { return 1u << static_cast<unsigned>(s); }
constexpr States kNone = 0;
constexpr States kIns = bit(State::Instantiated), kIni = bit(State::Initialization), kEvt = bit(State::Event),
                 kCT = bit(State::ContinuousTime), kStp = bit(State::Step);

// Gives the wording the FMU uses at the end of its refusal, which check compares literally; a
// change of wording in the library has to be followed here.
const char* stateText(State s) {
    switch (s) {
        case State::Instantiated:
            return "Instantiated";
        case State::Initialization:
            return "Initialization Mode";
        case State::Event:
            return "Event Mode";
        case State::ContinuousTime:
            return "Continuous-Time Mode";
        case State::Step:
            return "Step Mode";
        case State::Terminated:
            return "Terminated";
    }
    // Reached only by a value outside the enumeration. Without a default label the compiler can
    // warn when a new state lacks its case.
    return "?";
}

// One variable and where fmi3SetFloat64 may set it, for each interface.
struct SetCase {
    const char* name;
    fmi3ValueReference vr;
    // The states in which the set is allowed, as masks of bit(): me for Model Exchange, cs for
    // Co-Simulation. A state that is not in the mask is expected to refuse the set.
    States me, cs;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

std::string testEvents3Library() { return TESTEVENTS3_SO; }

// Holds the check shared by the two parameterized suites below, and serves directly as the fixture
// of the single tests. The inherited constructors let a derived fixture choose another library.
class SetRules : public Fmu3Test {
protected:
    using Fmu3Test::Fmu3Test;

    // Every reachable place but Terminated, where no setter is allowed at all;
    // traced and untraced, as the one-element set has a path of its own.
    void check(const SetCase& k) {
        for (const Place& place : reachablePlaces()) {
            if (place.state == State::Terminated) continue;
            for (bool traced : {true, false}) {
                SCOPED_TRACE(testing::Message() << name(place.interface) << " instance in " << name(place.state)
                                                << (traced ? ", traced" : ", untraced"));
                // Each combination gets a new instance, since a refused set leaves the old one in
                // Terminated, where the next combination could not start.
                fmi3Instance c = inState(place.interface, place.state, traced);
                ASSERT_NE(c, nullptr);
                const States allowed = place.interface == Interface::ModelExchange ? k.me : k.cs;
                const double value = 7.25;  // no variable holds it before
                const fmi3Status status = fmu.fmi3SetFloat64(c, &k.vr, 1, &value, 1);
                // For example CalculatedState in Co-Simulation has the mask kNone, so the AND is 0
                // in Step Mode and a refusal is expected; in Model Exchange its mask holds kEvt,
                // so Event Mode allows it.
                if ((allowed & bit(place.state)) != 0) {
                    EXPECT_EQ(status, fmi3OK) << k.name << " may be set here";
                    EXPECT_THAT(linesWith(fmi3Error), ::testing::IsEmpty());
                } else {
                    EXPECT_EQ(status, fmi3Error) << k.name << " may not be set here";
                    // Only the two ends of the line are fixed: for reference 2 in Step Mode it
                    // begins "fmi3SetFloat64: #2# (" and ends " may not be set in Step Mode.".
                    // What stands between the parentheses is left open.
                    const std::string expected = "fmi3SetFloat64: #" + std::to_string(k.vr) + "# (";
                    EXPECT_THAT(
                        texts(),
                        ::testing::Contains(::testing::AllOf(
                            ::testing::StartsWith(expected),
                            ::testing::EndsWith(std::string(" may not be set in ") + stateText(place.state) + "."))));
                    // Terminating would be in order from most of these states, so its refusal
                    // shows that the failed set has already moved the instance.
                    EXPECT_EQ(fmu.fmi3Terminate(c), fmi3Error) << "the instance is in Terminated";
                    // Reading is still possible in Terminated, which lets the test look at the
                    // variable after the refusal. It works because the value tried differs from
                    // what the variable held.
                    EXPECT_NE(getFloat64(c, k.vr), value) << "nothing was written";
                }
                // Freed inside the loop, as one test goes through many instances.
                freeInstance(c);
            }
        }
    }
};

// GoogleTest ties a parameter table to a fixture class, so each model has a class of its own
// although both run the same check.
class SimpleThermalSetRules : public SetRules, public ::testing::WithParamInterface<SetCase> {};

// simpleThermal: an input, a calculated output, a state with initial
// calculated, its derivative, two fixed parameters and the time.
const SetCase kSimpleThermalSets[] = {
    {"Time", kTime, kNone, kNone},
    {"Input", kU, kIns | kIni | kEvt | kCT, kIns | kIni | kStp},
    {"CalculatedOutput", kY, kNone, kNone},
    {"CalculatedState", kX, kEvt | kCT, kNone},
    {"Derivative", kDer, kNone, kNone},
    {"FixedParameter", kT0, kIns | kIni, kIns | kIni},
    {"FixedParameter2", kC, kIns | kIni, kIns | kIni},
};

// One test per row of the table; check then goes through the interfaces, states and tracing
// itself.
TEST_P(SimpleThermalSetRules, ByCausalityVariabilityAndInitial) { check(GetParam()); }

// The row's name becomes the end of the test name, as in ByCausalityVariabilityAndInitial/Input,
// so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Fmi3, SimpleThermalSetRules, ::testing::ValuesIn(kSimpleThermalSets),
                         [](const auto& info) { return std::string(info.param.name); });

class EventsSetRules : public SetRules, public ::testing::WithParamInterface<SetCase> {
protected:
    // Replaces the default model by testEvents, whose instantiation token has to go with the
    // library; the references in its table count in that model and not in simpleThermal.
    EventsSetRules() : SetRules(testEvents3Library(), false, "{test-events}") {}
};

// testEvents: a state with initial exact, a fixed and a tunable parameter.
const SetCase kEventsSets[] = {
    {"ExactState", 1, kIns | kIni | kEvt | kCT, kIns | kIni},
    {"CalculatedOutput", 3, kNone, kNone},
    {"FixedParameter", 4, kIns | kIni, kIns | kIni},
    {"TunableParameter", 5, kIns | kIni | kEvt, kIns | kIni | kStp},
};

// Compare TunableParameter with FixedParameter: the tunable one may also be set in Event Mode and
// Step Mode, the fixed one only until initialization ends.
TEST_P(EventsSetRules, ByCausalityVariabilityAndInitial) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fmi3, EventsSetRules, ::testing::ValuesIn(kEventsSets),
                         [](const auto& info) { return std::string(info.param.name); });

// A set with one reference that may not be set, or that names no variable,
// writes none of the others.
TEST_F(SetRules, ASetIsCheckedInFullBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        State state;
        // The first reference may be set in the given state and the second is the offender. The
        // order matters: a set that wrote while it checked would already have changed the first
        // variable.
        std::vector<fmi3ValueReference> vrs;
        const char* line;
    };
    const Case cases[] = {
        {"OutputAfterInput", State::Step, {kU, kY}, "fmi3SetFloat64: #2# ("},
        {"FixedParameterAfterInput", State::Step, {kU, kC}, "fmi3SetFloat64: #6# ("},
        {"TimeAfterParameter", State::Initialization, {kT0, kTime}, "fmi3SetFloat64: #0# ("},
        {"UnknownAfterParameter", State::Instantiated, {kC, 99}, "fmi3SetFloat64: Illegal value reference 99."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Step Mode exists in Co-Simulation only, so that state decides the interface; the other
        // cases run in Model Exchange.
        fmi3Instance c = inState(k.state == State::Step ? Interface::CoSimulation : Interface::ModelExchange, k.state);
        // Read before the call, since the proof that nothing was written is that this value is
        // found again.
        const double before = getFloat64(c, k.vrs[0]);
        // One value per reference, so that the lengths agree and the refusal can only come from
        // the second reference. 7.25 must differ from the first variable's value, or the last
        // check would prove nothing.
        const std::vector<double> values(k.vrs.size(), 7.25);
        EXPECT_EQ(fmu.fmi3SetFloat64(c, k.vrs.data(), k.vrs.size(), values.data(), values.size()), fmi3Error);
        // The line names the offender and not the first reference: {kU, kY} in Step Mode gives
        // "#2#", which is kY.
        EXPECT_THAT(texts(), ::testing::Contains(::testing::StartsWith(k.line)));
        EXPECT_EQ(getFloat64(c, k.vrs[0]), before) << "the first value was not written";
        freeInstance(c);
    }
}

// The one rule kept lenient: a Get after a Set in Step Mode, before the next
// fmi3DoStep, answers with the outputs recomputed from the new inputs at the
// current communication point (simpleThermal's y = x has no direct
// feedthrough, so it still reads the state).
TEST_F(SetRules, GetAfterSetInStepModeAnswersWithLazyOutputs) {
    fmi3Instance c = inState(Interface::CoSimulation, State::Step);
    EXPECT_EQ(setFloat64(c, kU, 3.0), fmi3OK);
    // Still the start value: the new input acts on y only through the state, which moves with the
    // next step.
    EXPECT_EQ(getFloat64(c, kY), 20.0);
    EXPECT_EQ(getFloat64(c, kU), 3.0);
    EXPECT_EQ(doStep(c, 0.0, 0.5).status, fmi3OK);
    // The state grows by the input times the step: 20 + 3 * 0.5 = 21.5, all exact in binary, so
    // equality can be asked for.
    EXPECT_EQ(getFloat64(c, kY), 21.5);
}

TEST_F(SetRules, ReferencesTheModelDescriptionDoesNotDeclareAreRefused) {
    // testEvents keeps counters in its integer vector that its FMI 3.0 model
    // description does not declare: they are nobody's value references.
    if (testEvents3Library().empty()) GTEST_SKIP() << "this build makes no testEvents_fmi3";
    // Loaded beside the fixture's own library, whose helpers call simpleThermal; hence the direct
    // calls through events here.
    Fmi3Library& events = loadedLibrary3(testEvents3Library());
    fmi3Instance c = events.fmi3InstantiateCoSimulation("inst", "{test-events}", nullptr, false, true, false, false,
                                                        nullptr, 0, &log, LogRecorder::logMessage3, nullptr);
    ASSERT_NE(c, nullptr);
    const fmi3ValueReference counter = 6;
    // A value to recognise afterwards: finding -1 again shows that the refused call left the
    // output argument alone.
    fmi3Int32 value = -1;
    EXPECT_EQ(events.fmi3GetInt32(c, &counter, 1, &value, 1), fmi3Error);
    EXPECT_EQ(value, -1);
    EXPECT_THAT(texts(), ::testing::Contains("fmi3GetInt32: Illegal value reference 6."));
    // Has to go back through the library that made it.
    events.fmi3FreeInstance(c);
}

// The arguments a call must carry: each case is refused in its place with a
// line that begins as given, and leaves the instance in Terminated; a case
// without a line is its neighbour within the rules, allowed.
struct ArgumentCase {
    const char* name;
    Interface interface;
    // The state the instance is brought to before the call; the call itself is allowed there, so
    // that the argument alone decides.
    State state;
    // A plain function pointer, so the lambdas in the table cannot capture: everything a case
    // needs is written into its body or passed to a helper.
    fmi3Status (*call)(Fmi3Library&, fmi3Instance);
    // The beginning of the expected error line, or nullptr when the call must succeed.
    const char* line;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Passes an array of one element even for a null category, so NullLogCategory tests a null entry
// and not a null array.
fmi3Status logging(Fmi3Library& f, fmi3Instance c, const char* category) {
    const fmi3String categories[] = {category};
    return f.fmi3SetDebugLogging(c, true, 1, categories);
}
// The outputs are needed to make the call but are dropped; the cases judge a step by its status
// and its log line.
fmi3Status step(Fmi3Library& f, fmi3Instance c, double t, double h) {
    bool event = false, terminate = false, early = false;
    double last = 0.0;
    return f.fmi3DoStep(c, t, h, true, &event, &terminate, &early, &last);
}
// Asks about kY, which is why the expected lines speak of "#2#".
fmi3Status orderOf(Fmi3Library& f, fmi3Instance c, fmi3Int32 order) {
    const fmi3ValueReference output = kY;
    double value = -1.0;
    return f.fmi3GetOutputDerivatives(c, &output, 1, &order, &value, 1);
}

// Refused cases stand next to allowed ones to mark the border: an infinite start time is refused
// but an infinite stop time is not, and a NaN stop time counts only when it is declared as
// defined. Lines for NaN stop before the number, as its printed form differs between C libraries.
const ArgumentCase kArguments[] = {
    {"UndeclaredLogCategory", Interface::ModelExchange, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) { return logging(f, c, "logNothing"); },
     "fmi3SetDebugLogging: The model description declares no log category 'logNothing'."},
    {"LogCategoryInOtherCase", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return logging(f, c, "LogAll"); },
     "fmi3SetDebugLogging: The model description declares no log category 'LogAll'."},
    {"NullLogCategory", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return logging(f, c, nullptr); },
     "fmi3SetDebugLogging: The model description declares no log category 'NULL'."},
    {"DeclaredLogCategory", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return logging(f, c, "logError"); }, nullptr},
    {"ZeroStep", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return step(f, c, 0.0, 0.0); },
     "fmi3DoStep: communication step size must be positive."},
    {"NegativeStep", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return step(f, c, 0.0, -0.1); },
     "fmi3DoStep: communication step size must be positive."},
    {"FirstStepNotFromTheStartTime", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return step(f, c, 0.1, 0.1); },
     "fmi3DoStep: currentCommunicationPoint 0.1 is not where the FMU is, 0 (the start time)."},
    {"StepNotFromWhereTheLastEnded", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) {
         const fmi3Status first = step(f, c, 0.0, 0.1);
         // The first step ends at 0.1 and the second claims to begin at 0.3. Should the first one
         // fail, its status is returned and its line would not match the one expected.
         return first == fmi3OK ? step(f, c, 0.3, 0.1) : first;
     },
     "fmi3DoStep: currentCommunicationPoint 0.3 is not where the FMU is, 0.1."},
    {"StepsOnAGridCountedFromTheStart", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) {
         fmi3Status status = fmi3OK;
         // Rounding must not count as a gap: the step from 5 * 0.1 ends at 0.6, while the next
         // begins at 6 * 0.1 = 0.6000000000000001. The loop stops at the first step that is
         // refused.
         for (int k = 0; k < 50 && status == fmi3OK; ++k) status = step(f, c, k * 0.1, 0.1);
         return status;
     },
     nullptr},
    {"OutputDerivativeOfOrderZero", Interface::CoSimulation, State::Step,
     [](Fmi3Library& f, fmi3Instance c) { return orderOf(f, c, 0); },
     "fmi3GetOutputDerivatives: The order 0 of #2# is not in 1...1 (maxOutputDerivativeOrder)."},
    {"OutputDerivativeOfOrderTwo", Interface::CoSimulation, State::Terminated,
     [](Fmi3Library& f, fmi3Instance c) { return orderOf(f, c, 2); },
     "fmi3GetOutputDerivatives: The order 2 of #2# is not in 1...1 (maxOutputDerivativeOrder)."},
    {"TimeBeforeTheStart", Interface::ModelExchange, State::ContinuousTime,
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetTime(c, -0.5); },
     "fmi3SetTime: The time -0.5 is before the start time 0."},
    {"TimeNaN", Interface::ModelExchange, State::ContinuousTime,
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetTime(c, std::nan("")); }, "fmi3SetTime: The time "},
    {"TimeAtTheStart", Interface::ModelExchange, State::ContinuousTime,
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetTime(c, 0.0); }, nullptr},
    {"StartTimeNaN", Interface::CoSimulation, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) {
         return f.fmi3EnterInitializationMode(c, false, 0.0, std::nan(""), false, 0.0);
     },
     "fmi3EnterInitializationMode: The startTime "},
    {"StartTimeInfinite", Interface::ModelExchange, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterInitializationMode(c, false, 0.0, INFINITY, false, 0.0); },
     "fmi3EnterInitializationMode: The startTime inf is not a time."},
    {"StopTimeNaN", Interface::CoSimulation, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) {
         return f.fmi3EnterInitializationMode(c, false, 0.0, 0.0, true, std::nan(""));
     },
     "fmi3EnterInitializationMode: The stopTime "},
    {"StopTimeInfinite", Interface::CoSimulation, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterInitializationMode(c, false, 0.0, 0.0, true, INFINITY); },
     nullptr},
    {"NaNStopTimeNotDefined", Interface::CoSimulation, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) {
         return f.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, std::nan(""));
     },
     nullptr},
    {"NullString", Interface::ModelExchange, State::Instantiated,
     [](Fmi3Library& f, fmi3Instance c) {
         const fmi3ValueReference vr = kVariableCount;
         const fmi3String value = nullptr;
         // The array of values is there and only its one element is null, which the expected line
         // reports as value[0].
         return f.fmi3SetString(c, &vr, 1, &value, 1);
     },
     "fmi3SetString: value[0] is NULL."},
};

class ArgumentRules : public Fmu3Test, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentRules, RefusedIntoTerminatedOrAllowed) {
    const ArgumentCase& k = GetParam();
    fmi3Instance c = inState(k.interface, k.state);
    ASSERT_NE(c, nullptr);
    // The call goes to the fixture's library and to an instance already in the case's state; its
    // status is judged against k.line.
    const fmi3Status status = k.call(fmu, c);
    if (k.line == nullptr) {
        EXPECT_EQ(status, fmi3OK);
        // An allowed call must be silent too: success with an error line in the log fails.
        EXPECT_THAT(linesWith(fmi3Error), ::testing::IsEmpty());
        return;
    }
    EXPECT_EQ(status, fmi3Error);
    const auto errors = linesWith(fmi3Error);
    // An ASSERT, because the next check reads errors[0]. It also holds the FMU to a single line
    // per refused call.
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(texts());
    EXPECT_THAT(errors[0].text, ::testing::StartsWith(k.line));
    // A call the state had allowed is refused: the instance is in Terminated.
    const fmi3Status onward = k.state == State::Instantiated     ? enterInitialization(c)
                              : k.state == State::Initialization ? fmu.fmi3ExitInitializationMode(c)
                                                                 : fmu.fmi3Terminate(c);
    // For a case that starts in Instantiated this is the attempt to enter initialization,
    // otherwise the step that would normally lead out of its state. It has to fail now.
    EXPECT_EQ(onward, fmi3Error);
    // Searched for among the texts, since the log by now also holds the line of the first refusal.
    EXPECT_THAT(texts(), ::testing::Contains(::testing::EndsWith(": Illegal call sequence.")));
    // Reset is the way out of Terminated that keeps the instance.
    EXPECT_EQ(fmu.fmi3Reset(c), fmi3OK) << "and fmi3Reset leads on";
}

INSTANTIATE_TEST_SUITE_P(Fmi3, ArgumentRules, ::testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

// An instance name needs a character that is not white space; the refusal
// is said while logging is on.
TEST_F(SetRules, InstanceNamesWithoutAVisibleCharacterAreRefused) {
    // The third name runs through the whitespace characters of the C locale; " a " shows that
    // blanks around a visible character do no harm.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"", false}, {" ", false}, {"\t \n\r\v\f", false}, {" a ", true}, {"#", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "name '" << k.name << "'");
        for (bool modelExchange : {true, false}) {
            // Cleared for each attempt, because the final check expects the log to hold exactly
            // one line.
            log.clear();
            fmi3Instance c =
                modelExchange
                    ? fmu.fmi3InstantiateModelExchange(k.name, SIMPLETHERMAL_GUID, nullptr, false, true, &log,
                                                       LogRecorder::logMessage3)
                    : fmu.fmi3InstantiateCoSimulation(k.name, SIMPLETHERMAL_GUID, nullptr, false, true, false, false,
                                                      nullptr, 0, &log, LogRecorder::logMessage3, nullptr);
            // Compared as booleans, so one check covers both the names to accept and those to
            // refuse.
            EXPECT_EQ(c != nullptr, k.accepted);
            if (c != nullptr) {
                fmu.fmi3FreeInstance(c);
                continue;
            }
            const std::string call = modelExchange ? "fmi3InstantiateModelExchange" : "fmi3InstantiateCoSimulation";
            // The prefix is the function that was called, so the two interfaces have to report
            // under their own names.
            EXPECT_THAT(texts(), ::testing::ElementsAre(call + ": Missing instance name."));
        }
    }
}

}  // namespace
