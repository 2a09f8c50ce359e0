// Every FMI 3.0 call that takes an instance, in every state this model can
// reach: where the call is allowed, a valid call does not fail; where it is
// refused, it returns fmi3Error, says so in a line that names the call, and
// leaves the instance in Terminated, from which fmi3Reset leads back.
#include <cmath>

#include "fmu3_fixture.h"

namespace {

using fmi3test::Interface;
using fmi3test::Place;
using fmi3test::State;
using namespace fmi3test;

using States = unsigned;
// Turns a state into a mask with one bit set, for example enumerator value 2 into 4. Values must
// stay below the width of unsigned.
constexpr States bit(State s) { return 1u << static_cast<unsigned>(s); }
constexpr States kNone = 0;
// One mask for each state, joined with | in the table: kEvt | kCT means allowed in Event Mode and
// in Continuous-Time Mode.
constexpr States kIns = bit(State::Instantiated), kIni = bit(State::Initialization), kEvt = bit(State::Event),
                 kCT = bit(State::ContinuousTime), kStp = bit(State::Step), kTrm = bit(State::Terminated);
// A state added to the enum must be added here too, or calls allowed everywhere would be expected
// to fail in it.
constexpr States kAll = kIns | kIni | kEvt | kCT | kStp | kTrm;

using Call = fmi3Status (*)(Fmi3Library&, fmi3Instance);

// One row of the table. The name must be the exact FMI function name, since it is searched for in
// the log, compared with the function list and used as the test name.
struct CallCase {
    const char* name;
    Call call;      // a valid call with this model's arguments
    States me, cs;  // where it is allowed, for each interface
    // True for a call refused in every state of both interfaces. The test then asks for an error
    // line naming the call, but not for the wording about the call sequence.
    bool neverAllowed() const { return me == kNone && cs == kNone; }
};

// Lets GoogleTest print the call name instead of the raw bytes of the row.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

const fmi3ValueReference kOne[] = {kY};
const fmi3ValueReference kInput[] = {kU};

// Reads zero variables, so the call is valid whether or not the model has variables of type T. The
// getter comes in as a pointer, which lets one template serve the types with this signature.
template <typename T>
fmi3Status getNone(Fmi3Library& f, fmi3Instance c,
                   fmi3Status (*get)(fmi3Instance, const fmi3ValueReference[], size_t, T[], size_t)) {
    (void)f;
    // Gives the getter a real address for its values, although the count of 0 means nothing is to
    // be written there.
    T value{};
    return get(c, nullptr, 0, &value, 0);
}

// The FMU-state calls, each on a state taken in the instance's own state, so
// that restoring it changes nothing.
fmi3Status withState(Fmi3Library& f, fmi3Instance c, int which) {
    // The argument which picks the call under test: 0 get, 1 set, 2 free, 3 size, 4 serialize, 5
    // deserialize. All of them need a state first, so fmi3GetFMUState must work wherever the
    // others are tested.
    fmi3FMUState s = nullptr;
    const fmi3Status got = f.fmi3GetFMUState(c, &s);
    // If no state could be taken, the other calls have nothing to work on, and the status of the
    // get call is returned in their place.
    if (which == 0 || got != fmi3OK) {
        if (s != nullptr) f.fmi3FreeFMUState(c, &s);
        return got;
    }
    fmi3Status result = fmi3OK;
    size_t size = 0;
    std::vector<fmi3Byte> bytes;
    switch (which) {
        case 1:
            result = f.fmi3SetFMUState(c, s);
            break;
        case 2:
            // Returns at once, because here the free call is the one under test and its status
            // counts. Going on to the common free below would lose that status.
            return f.fmi3FreeFMUState(c, &s);
        case 3:
            result = f.fmi3SerializedFMUStateSize(c, s, &size);
            break;
        case 4:
        case 5:
            // Deserializing needs valid bytes, so case 5 first does all of case 4. Each further
            // call is made only if the one before returned fmi3OK, so the first failure is what
            // the caller sees.
            result = f.fmi3SerializedFMUStateSize(c, s, &size);
            bytes.resize(size);
            if (result == fmi3OK) result = f.fmi3SerializeFMUState(c, s, bytes.data(), bytes.size());
            if (which == 5 && result == fmi3OK) {
                fmi3FMUState back = nullptr;
                result = f.fmi3DeserializeFMUState(c, bytes.data(), bytes.size(), &back);
                // Deserializing creates a second state beside s, which needs its own free call.
                // The pointer is tested instead of the status, so a state handed out with a
                // warning is freed as well.
                if (back != nullptr) f.fmi3FreeFMUState(c, &back);
            }
            break;
    }
    // The status of this cleanup is ignored, so that result stays that of the call under test.
    f.fmi3FreeFMUState(c, &s);
    return result;
}

// Builds the name and the member from one word: GETTER_CASE(Int8, fmi3Int8) gives "fmi3GetInt8"
// and f.fmi3GetInt8. Getters are allowed in every state, so the masks are fixed.
#define GETTER_CASE(type, T)                                                                                          \
    CallCase {                                                                                                        \
        "fmi3Get" #type, [](Fmi3Library& f, fmi3Instance c) { return getNone<T>(f, c, f.fmi3Get##type); }, kAll, kAll \
    }
// Like GETTER_CASE, but with the masks as arguments, because the setters differ: Float32 is also
// allowed in Continuous-Time Mode, the integer, Boolean and String types are not. It sets zero
// variables.
#define SETTER_CASE(type, T, me, cs)                              \
    CallCase {                                                    \
        "fmi3Set" #type,                                          \
            [](Fmi3Library& f, fmi3Instance c) {                  \
                const T value{};                                  \
                return f.fmi3Set##type(c, nullptr, 0, &value, 0); \
            },                                                    \
            me, cs                                                \
    }

// The allowed states follow the FMI 3.0 state machines for a model with
// neither clocks nor structural parameters, without event mode in
// co-simulation, without directional derivatives and variable dependencies.
// The Model Exchange calls are refused in co-simulation instances and the
// co-simulation calls in Model Exchange ones. In Continuous-Time Mode only
// continuous values may be set: the setters of other types are refused.
const CallCase kCalls[] = {
    {"fmi3SetDebugLogging", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetDebugLogging(c, true, 0, nullptr); },
     kAll, kAll},
    {"fmi3EnterInitializationMode",
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0); }, kIns,
     kIns},
    {"fmi3ExitInitializationMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3ExitInitializationMode(c); }, kIni,
     kIni},
    {"fmi3EnterEventMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterEventMode(c); }, kCT, kNone},
    {"fmi3Terminate", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3Terminate(c); }, kEvt | kCT, kStp},
    {"fmi3Reset", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3Reset(c); }, kAll, kAll},
    GETTER_CASE(Float32, fmi3Float32),
    {"fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         // Reads the real output y, unlike the rows made by GETTER_CASE, which read no variable.
         double value = 0.0;
         return f.fmi3GetFloat64(c, kOne, 1, &value, 1);
     },
     kAll, kAll},
    GETTER_CASE(Int8, fmi3Int8),
    GETTER_CASE(UInt8, fmi3UInt8),
    GETTER_CASE(Int16, fmi3Int16),
    GETTER_CASE(UInt16, fmi3UInt16),
    GETTER_CASE(Int32, fmi3Int32),
    GETTER_CASE(UInt32, fmi3UInt32),
    GETTER_CASE(Int64, fmi3Int64),
    GETTER_CASE(UInt64, fmi3UInt64),
    GETTER_CASE(Boolean, fmi3Boolean),
    GETTER_CASE(String, fmi3String),
    {"fmi3GetBinary",
     [](Fmi3Library& f, fmi3Instance c) {
         // Written out because fmi3GetBinary has an extra array for the sizes and so doesn't fit
         // getNone.
         size_t size = 0;
         fmi3Binary value = nullptr;
         return f.fmi3GetBinary(c, nullptr, 0, &size, &value, 0);
     },
     kAll, kAll},
    {"fmi3GetClock",
     [](Fmi3Library& f, fmi3Instance c) {
         fmi3Clock value = false;
         return f.fmi3GetClock(c, kInput, 1, &value);
     },
     kNone, kNone},
    SETTER_CASE(Float32, fmi3Float32, kIns | kIni | kEvt | kCT, kIns | kIni | kStp),
    {"fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         // Sets the real input u, so in the allowed states the setter has a value to take over.
         const double value = 1.5;
         return f.fmi3SetFloat64(c, kInput, 1, &value, 1);
     },
     kIns | kIni | kEvt | kCT, kIns | kIni | kStp},
    SETTER_CASE(Int8, fmi3Int8, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(UInt8, fmi3UInt8, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(Int16, fmi3Int16, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(UInt16, fmi3UInt16, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(Int32, fmi3Int32, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(UInt32, fmi3UInt32, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(Int64, fmi3Int64, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(UInt64, fmi3UInt64, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(Boolean, fmi3Boolean, kIns | kIni | kEvt, kIns | kIni | kStp),
    SETTER_CASE(String, fmi3String, kIns | kIni | kEvt, kIns | kIni | kStp),
    {"fmi3SetBinary",
     [](Fmi3Library& f, fmi3Instance c) {
         // Has the additional size array of the binary type, so SETTER_CASE can't be used. Again
         // no variable is set.
         const size_t size = 0;
         const fmi3Binary value = nullptr;
         return f.fmi3SetBinary(c, nullptr, 0, &size, &value, 0);
     },
     kIns | kIni | kEvt, kIns | kIni | kStp},
    {"fmi3SetClock",
     [](Fmi3Library& f, fmi3Instance c) {
         const fmi3Clock value = true;
         return f.fmi3SetClock(c, kInput, 1, &value);
     },
     kNone, kNone},
    {"fmi3GetNumberOfVariableDependencies",
     [](Fmi3Library& f, fmi3Instance c) {
         size_t n = 0;
         return f.fmi3GetNumberOfVariableDependencies(c, kY, &n);
     },
     kNone, kNone},
    {"fmi3GetVariableDependencies",
     [](Fmi3Library& f, fmi3Instance c) {
         size_t element = 0, independentElement = 0;
         fmi3ValueReference independent = 0;
         fmi3DependencyKind kind = fmi3Dependent;
         return f.fmi3GetVariableDependencies(c, kY, &element, &independent, &independentElement, &kind, 1);
     },
     kNone, kNone},
    {"fmi3GetFMUState", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 0); }, kAll, kAll},
    {"fmi3SetFMUState", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 1); }, kAll, kAll},
    {"fmi3FreeFMUState", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 2); }, kAll, kAll},
    {"fmi3SerializedFMUStateSize", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 3); }, kAll, kAll},
    {"fmi3SerializeFMUState", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 4); }, kAll, kAll},
    {"fmi3DeserializeFMUState", [](Fmi3Library& f, fmi3Instance c) { return withState(f, c, 5); }, kAll, kAll},
    {"fmi3GetDirectionalDerivative",
     [](Fmi3Library& f, fmi3Instance c) {
         // Asks for the derivative of kDer with respect to kU, with one seed and one result. The
         // counts match, so the arguments give no reason of their own for the refusal.
         const fmi3ValueReference unknown = kDer, known = kU;
         const double seed = 1.0;
         double sensitivity = 0.0;
         return f.fmi3GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, 1, &sensitivity, 1);
     },
     kNone, kNone},
    {"fmi3GetAdjointDerivative",
     [](Fmi3Library& f, fmi3Instance c) {
         const fmi3ValueReference unknown = kDer, known = kU;
         const double seed = 1.0;
         double sensitivity = 0.0;
         return f.fmi3GetAdjointDerivative(c, &unknown, 1, &known, 1, &seed, 1, &sensitivity, 1);
     },
     kNone, kNone},
    {"fmi3EnterConfigurationMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterConfigurationMode(c); },
     kNone, kNone},
    {"fmi3ExitConfigurationMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3ExitConfigurationMode(c); }, kNone,
     kNone},
    {"fmi3GetIntervalDecimal",
     [](Fmi3Library& f, fmi3Instance c) {
         double interval = 0.0;
         fmi3IntervalQualifier qualifier = fmi3IntervalNotYetKnown;
         return f.fmi3GetIntervalDecimal(c, kInput, 1, &interval, &qualifier);
     },
     kNone, kNone},
    {"fmi3GetIntervalFraction",
     [](Fmi3Library& f, fmi3Instance c) {
         fmi3UInt64 counter = 0, resolution = 0;
         fmi3IntervalQualifier qualifier = fmi3IntervalNotYetKnown;
         return f.fmi3GetIntervalFraction(c, kInput, 1, &counter, &resolution, &qualifier);
     },
     kNone, kNone},
    {"fmi3GetShiftDecimal",
     [](Fmi3Library& f, fmi3Instance c) {
         double shift = 0.0;
         return f.fmi3GetShiftDecimal(c, kInput, 1, &shift);
     },
     kNone, kNone},
    {"fmi3GetShiftFraction",
     [](Fmi3Library& f, fmi3Instance c) {
         fmi3UInt64 counter = 0, resolution = 0;
         return f.fmi3GetShiftFraction(c, kInput, 1, &counter, &resolution);
     },
     kNone, kNone},
    {"fmi3SetIntervalDecimal",
     [](Fmi3Library& f, fmi3Instance c) {
         const double interval = 0.1;
         return f.fmi3SetIntervalDecimal(c, kInput, 1, &interval);
     },
     kNone, kNone},
    {"fmi3SetIntervalFraction",
     [](Fmi3Library& f, fmi3Instance c) {
         // Counter 1 over resolution 10 is 0.1, the same interval as in the decimal row above.
         const fmi3UInt64 counter = 1, resolution = 10;
         return f.fmi3SetIntervalFraction(c, kInput, 1, &counter, &resolution);
     },
     kNone, kNone},
    {"fmi3SetShiftDecimal",
     [](Fmi3Library& f, fmi3Instance c) {
         const double shift = 0.0;
         return f.fmi3SetShiftDecimal(c, kInput, 1, &shift);
     },
     kNone, kNone},
    {"fmi3SetShiftFraction",
     [](Fmi3Library& f, fmi3Instance c) {
         // Counter 0 over resolution 10 is a shift of 0.0, as in the decimal row. The resolution
         // is a divisor and therefore not zero.
         const fmi3UInt64 counter = 0, resolution = 10;
         return f.fmi3SetShiftFraction(c, kInput, 1, &counter, &resolution);
     },
     kNone, kNone},
    // Without discrete states there is nothing to evaluate: ignored in Event Mode.
    {"fmi3EvaluateDiscreteStates", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EvaluateDiscreteStates(c); }, kEvt,
     kNone},
    {"fmi3UpdateDiscreteStates",
     [](Fmi3Library& f, fmi3Instance c) {
         // Nothing looks at these outputs afterwards; the table judges a call by its status and
         // its log lines.
         bool update = true, terminate = true, nominals = true, values = true, defined = true;
         double next = -1.0;
         return f.fmi3UpdateDiscreteStates(c, &update, &terminate, &nominals, &values, &defined, &next);
     },
     kEvt, kNone},
    {"fmi3EnterContinuousTimeMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterContinuousTimeMode(c); },
     kEvt, kNone},
    {"fmi3CompletedIntegratorStep",
     [](Fmi3Library& f, fmi3Instance c) {
         bool enter = true, terminate = true;
         return f.fmi3CompletedIntegratorStep(c, true, &enter, &terminate);
     },
     kCT, kNone},
    {"fmi3SetTime", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetTime(c, 0.5); }, kCT, kNone},
    {"fmi3SetContinuousStates",
     [](Fmi3Library& f, fmi3Instance c) {
         // The array length passed is 1, as this model has a single continuous state. The same
         // holds for the derivative, state and nominal rows below.
         const double x = 21.0;
         return f.fmi3SetContinuousStates(c, &x, 1);
     },
     kCT, kNone},
    {"fmi3GetContinuousStateDerivatives",
     [](Fmi3Library& f, fmi3Instance c) {
         double der = 0.0;
         return f.fmi3GetContinuousStateDerivatives(c, &der, 1);
     },
     kIni | kEvt | kCT | kTrm, kNone},
    {"fmi3GetEventIndicators",
     [](Fmi3Library& f, fmi3Instance c) {
         // The count is 0, for a model without event indicators; the variable only provides an
         // address.
         double indicator = 0.0;
         return f.fmi3GetEventIndicators(c, &indicator, 0);
     },
     kIni | kEvt | kCT | kTrm, kNone},
    {"fmi3GetContinuousStates",
     [](Fmi3Library& f, fmi3Instance c) {
         double x = 0.0;
         return f.fmi3GetContinuousStates(c, &x, 1);
     },
     kIni | kEvt | kCT | kTrm, kNone},
    {"fmi3GetNominalsOfContinuousStates",
     [](Fmi3Library& f, fmi3Instance c) {
         double nominal = 0.0;
         return f.fmi3GetNominalsOfContinuousStates(c, &nominal, 1);
     },
     kIni | kEvt | kCT | kTrm, kNone},
    {"fmi3GetNumberOfEventIndicators",
     [](Fmi3Library& f, fmi3Instance c) {
         // Asking for the counts is allowed in fewer states than reading the values: Instantiated
         // and Event Mode, and not Initialization, Continuous-Time Mode or Terminated.
         size_t n = 99;
         return f.fmi3GetNumberOfEventIndicators(c, &n);
     },
     kIns | kEvt, kNone},
    {"fmi3GetNumberOfContinuousStates",
     [](Fmi3Library& f, fmi3Instance c) {
         size_t n = 99;
         return f.fmi3GetNumberOfContinuousStates(c, &n);
     },
     kIns | kEvt, kNone},
    {"fmi3EnterStepMode", [](Fmi3Library& f, fmi3Instance c) { return f.fmi3EnterStepMode(c); }, kNone, kNone},
    {"fmi3GetOutputDerivatives",
     [](Fmi3Library& f, fmi3Instance c) {
         // Order 1 asks for the first derivative of y. In co-simulation this call is still allowed
         // in Terminated, unlike fmi3DoStep.
         const fmi3Int32 order = 1;
         double value = 0.0;
         return f.fmi3GetOutputDerivatives(c, kOne, 1, &order, &value, 1);
     },
     kNone, kStp | kTrm},
    {"fmi3DoStep",
     [](Fmi3Library& f, fmi3Instance c) {
         bool event = false, terminate = false, early = false;
         double last = 0.0;
         // The step starts at 0.0, so the instance must not have made a step before. The test
         // gives every place a new instance, which keeps this row valid.
         return f.fmi3DoStep(c, 0.0, 0.1, true, &event, &terminate, &early, &last);
     },
     kNone, kStp},
    {"fmi3ActivateModelPartition",
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3ActivateModelPartition(c, kInput[0], 0.0); }, kNone, kNone},
};

class CallsInStates : public Fmu3Test, public ::testing::WithParamInterface<CallCase> {
protected:
    // A call that succeeds in the given state and is refused in Terminated.
    fmi3Status leaveState(fmi3Instance c, State from) {
        // Each call is one the table refuses in Terminated, so an fmi3Error from it after a
        // refused call shows that the instance has left its state. For example,
        // fmi3ExitInitializationMode would still succeed if the instance had stayed in
        // Initialization.
        switch (from) {
            case State::Instantiated:
                return enterInitialization(c);
            case State::Initialization:
                return fmu.fmi3ExitInitializationMode(c);
            // The table allows fmi3Terminate in Event, Continuous-Time and Step Mode alone, so for
            // an instance that was Terminated from the start the expected error comes as well.
            case State::Terminated:
            case State::Event:
            case State::ContinuousTime:
            case State::Step:
                return fmu.fmi3Terminate(c);
        }
        // Reached only with a value outside the enum. It differs from the fmi3Error the test
        // expects, so such a value shows up as a failure.
        return fmi3Fatal;
    }
};

TEST_P(CallsInStates, AllowedOrRefusedIntoTerminated) {
    const CallCase& k = GetParam();
    for (const Place& place : reachablePlaces()) {
        // One test runs through many places, so each failure message has to tell the interface and
        // the state it belongs to.
        SCOPED_TRACE(testing::Message() << name(place.interface) << " instance in " << name(place.state));
        // A new instance for each place: a refused call ends in Terminated, and many allowed calls
        // change the state too, so nothing can be reused for the next round.
        fmi3Instance c = inState(place.interface, place.state);
        ASSERT_NE(c, nullptr);
        const States allowed = place.interface == Interface::ModelExchange ? k.me : k.cs;
        const fmi3Status status = k.call(fmu, c);
        // For example, fmi3EnterEventMode has the Model Exchange mask kCT. In Continuous-Time Mode
        // the bits overlap and the call must work; in Event Mode the result is 0 and it must be
        // refused. Its co-simulation mask is kNone, so there it is refused in every state.
        if ((allowed & bit(place.state)) != 0) {
            // The status need not be fmi3OK: a warning, for instance, would pass. What must not
            // come back is fmi3Error or fmi3Fatal, nor may an error be logged.
            EXPECT_NE(status, fmi3Error) << k.name << " is allowed here";
            EXPECT_NE(status, fmi3Fatal);
            EXPECT_THAT(linesWith(fmi3Error), ::testing::IsEmpty());
        } else {
            EXPECT_EQ(status, fmi3Error) << k.name << " is refused here";
            // The log is checked before leaveState below, which provokes an error line of its own.
            EXPECT_TRUE(errorNames(k.name))
                << "no error line names " << k.name << "; lines: " << ::testing::PrintToString(texts());
            if (!k.neverAllowed()) {
                EXPECT_THAT(texts(), ::testing::Contains(std::string(k.name) + ": Illegal call sequence."));
            }
            // Terminated: values can still be read, the way on is closed,
            // and fmi3Reset starts again.
            EXPECT_FALSE(std::isnan(getFloat64(c, kY))) << "getters answer in Terminated";
            // This has to come before fmi3Reset, which would hide whether the refused call really
            // moved the instance on.
            EXPECT_EQ(leaveState(c, place.state), fmi3Error) << "the instance left " << name(place.state);
            EXPECT_EQ(fmu.fmi3Reset(c), fmi3OK);
            // Entering Initialization Mode is allowed from Instantiated alone, so its success
            // proves where the reset led.
            EXPECT_EQ(enterInitialization(c), fmi3OK) << "fmi3Reset leads back to Instantiated";
        }
        freeInstance(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Fmi3, CallsInStates, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps the table complete: a function in FMI3_FUNCTIONS without a row in kCalls fails here, and
// so does a row listed twice or one with a misspelt name.
TEST(CallTable3, HasEveryCallThatTakesAnInstance) {
    std::vector<std::string> listed;
    for (const CallCase& k : kCalls) listed.push_back(k.name);
    std::vector<std::string> expected;
// FMI3_FUNCTIONS applies the macro it is given to each function entry. This one keeps just the
// name, as a string, and ignores the result type and the parameters.
#define FMI3_NAME(name, result, params) expected.push_back(#name);
    FMI3_FUNCTIONS(FMI3_NAME)
#undef FMI3_NAME
    for (const char* noInstance : {"fmi3GetVersion", "fmi3InstantiateModelExchange", "fmi3InstantiateCoSimulation",
                                   "fmi3InstantiateScheduledExecution", "fmi3FreeInstance"}) {
        // Takes out the calls that make an instance or need none. fmi3FreeInstance does take one,
        // but it returns no status and ends the instance, so it can't be a Call row.
        expected.erase(std::remove(expected.begin(), expected.end(), noInstance), expected.end());
    }
    // The order is free, but the counts must match, so missing, extra and repeated names are all
    // reported.
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
