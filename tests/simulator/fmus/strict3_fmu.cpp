// An FMI 3.0 FMU for both interfaces that holds its host to the 3.0 state
// machine: every call outside it, every value it may not set in the current
// mode, a get after a set in Step Mode before the next fmi3DoStep, a wrong nValues, a resourcePath that is not the
// native path of an existing folder with its trailing separator (it may be NULL: these FMUs carry no resources/), and
// every request of a feature the model description does not declare (Event Mode in co-simulation, fmi3EnterStepMode,
// intermediate variables, configuration) is answered with fmi3Error and, where
// logging is on, one log line saying why; the instance is then Terminated.
// With loggingOn false it never calls the logger. It keeps the stop time in its
// serialized state and refuses to step past it; fmi3SetFMUState restores the
// mode the state was saved in.
//
// The model is testStrict's: a relay on a continuous input. The event
// indicator is u - threshold, `on` is u >= threshold, switches counts its
// changes and switchTime holds the last one; dOut takes the discrete input d
// at each event (Model Exchange) or step (co-simulation). der(x) = u, or
// 1/(blowUpAt - t)^2 where blowUpAt > 0. A time event at timeEventAt >= 0,
// then one every chatterStep after it where that is not 0.
// What 3.0 adds, each off by default:
//   terminateAt >= 0: Model Exchange has a time event there at which
//     fmi3UpdateDiscreteStates asks to terminate; in co-simulation the step
//     that reaches it returns terminateSimulation (a later step is an error).
//   stepEventAt >= 0: the first fmi3CompletedIntegratorStep at or after it
//     asks for Event Mode, whose update counts stepEvents.
//   resetOnSwitch: a switch of the relay takes a second super-dense instant
//     (discreteStatesNeedUpdate), in which x is reset to 0 and its nominal
//     grows by 1 (valuesOfContinuousStatesChanged,
//     nominalsOfContinuousStatesChanged); in co-simulation x is reset at the
//     end of the step.
// The description declares needsCompletedIntegratorStep, and the FMU checks
// that fmi3SetTime never goes back before the second-last completed step or
// the last Event Mode. Instantiated with the token {test-strict3-unneeded}
// (the description without the flag: kStrict3WithoutCompletedIntegratorStep
// of the tests' fixtures) it refuses fmi3CompletedIntegratorStep instead.
//   Float64: time 0, u 1, d 2, x 3, der(x) 4, dOut 5, switchTime 6,
//            threshold 7, timeEventAt 8, chatterStep 9, blowUpAt 10,
//            terminateAt 14, stepEventAt 15, the event indicator 18
//   Int32: switches 11, timeEvents 12, stepEvents 16; Boolean: on 13,
//          resetOnSwitch 17
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "fmi3_exports.h"
#include "fmu3_host.h"

namespace {

enum Mode : int { Instantiated, Initialization, Event, Continuous, Step, Terminated };
const char* const kModeNames[] = {"Instantiated",         "Initialization Mode", "Event Mode",
                                  "Continuous-Time Mode", "Step Mode",           "Terminated"};

constexpr unsigned bit(Mode mode) { return 1u << mode; }
constexpr unsigned kAny = ~0u;
constexpr unsigned kReadable =
    bit(Instantiated) | bit(Initialization) | bit(Event) | bit(Continuous) | bit(Step) | bit(Terminated);
constexpr unsigned kModelReadable = bit(Initialization) | bit(Event) | bit(Continuous) | bit(Terminated);
constexpr int kModelExchange = 0, kCoSimulation = 1;

constexpr const char* kToken = "{test-strict3}";
constexpr const char* kTokenUnneeded = "{test-strict3-unneeded}";

// Everything a state holds: this is what fmi3SerializeFMUState writes, so it
// has no padding (the doubles first, spare filling up).
struct State {
    double time = 0, startTime = 0, stopTime = 0;
    double u = 0, d = 0, x = 0, dOut = 0, switchTime = -1;
    double threshold = 0.55, timeEventAt = -1, chatterStep = 0, blowUpAt = -1;
    double terminateAt = -1, stepEventAt = -1;
    double nextTimeEvent = INFINITY;  // of timeEventAt and chatterStep
    double lastEventModeTime = -INFINITY;
    double completedAt[2] = {-INFINITY, -INFINITY};  // the last two completed steps, the latest second
    double nominal = 1;
    int32_t type = kModelExchange;
    int32_t mode = Instantiated;
    int32_t stopTimeDefined = 0;
    int32_t completedStepsNeeded = 1;
    int32_t switches = 0, timeEvents = 0, stepEvents = 0, on = 0;
    int32_t resetOnSwitch = 0;
    int32_t resetPending = 0;      // the second instant of a switch is due
    int32_t stepEventPending = 0;  // fmi3CompletedIntegratorStep asked for Event Mode
    int32_t stepEventDone = 0;
    int32_t needsUpdate = 0;  // fmi3UpdateDiscreteStates asked for another instant
    int32_t terminated = 0;   // the FMU asked to end the simulation
    int32_t spare = 0;
};
static_assert(sizeof(State) == 19 * 8 + 16 * 4, "State has no padding");

constexpr char kMagic[8] = {'s', 't', 'r', 'i', 'c', 't', '3', '1'};

struct Instance : fmu3host::Host {
    State s;
    bool setSinceStep = false;  // a value set in Step Mode, which no get may follow before the next step
};

Instance* of(fmi3Instance instance) { return static_cast<Instance*>(instance); }

using fmu3host::log;

fmi3Status fail(Instance& in, const char* call, const char* why) {
    return fmu3host::fail(in, in.s.mode, Terminated, call, why);
}

// Whether `call` may be made now: in one of `modes`, and for the interface it
// belongs to (`type` -1 for both).
bool allowed(fmi3Instance instance, const char* call, unsigned modes, int type = -1) {
    if (instance == nullptr) return false;
    Instance& in = *of(instance);
    return fmu3host::allowed(in, in.s.mode, Terminated, kModeNames, in.s.type, call, modes, type);
}

// Co-simulation reads no value after one is set until the next fmi3DoStep:
// true (the instance terminated) for such a read.
bool readAfterSet(fmi3Instance instance, const char* call) {
    Instance& in = *of(instance);
    if (in.s.mode != Step || !in.setSinceStep) return false;
    fail(in, call, "no value may be read after one is set until the next fmi3DoStep");
    return true;
}

// The relay and the discrete input as they are after an event or a step;
// whether the relay switched.
bool update(State& s) {
    const int on = s.u >= s.threshold ? 1 : 0;
    s.dOut = s.d;
    if (on == s.on) return false;
    s.on = on;
    ++s.switches;
    s.switchTime = s.time;
    return true;
}

void resetState(State& s) {
    s.x = 0;
    s.nominal += 1;
}

double derivative(const State& s) {
    if (s.blowUpAt > 0) return 1 / ((s.blowUpAt - s.time) * (s.blowUpAt - s.time));
    return s.u;
}

double indicator(const State& s) { return s.u - s.threshold; }

double* float64(State& s, fmi3ValueReference vr) {
    switch (vr) {
        case 0:
            return &s.time;
        case 1:
            return &s.u;
        case 2:
            return &s.d;
        case 3:
            return &s.x;
        case 5:
            return &s.dOut;
        case 6:
            return &s.switchTime;
        case 7:
            return &s.threshold;
        case 8:
            return &s.timeEventAt;
        case 9:
            return &s.chatterStep;
        case 10:
            return &s.blowUpAt;
        case 14:
            return &s.terminateAt;
        case 15:
            return &s.stepEventAt;
        default:
            return nullptr;
    }
}

int32_t* int32(State& s, fmi3ValueReference vr) {
    return vr == 11 ? &s.switches : vr == 12 ? &s.timeEvents : vr == 16 ? &s.stepEvents : nullptr;
}

bool parameter(fmi3ValueReference vr) { return (vr >= 7 && vr <= 10) || vr == 14 || vr == 15 || vr == 17; }

// Whether vr may be set in the current mode: inputs, parameters and the exact
// state x before and during initialization, inputs (and x, which has no
// reinit) at events, inputs between steps, u and x in Continuous-Time Mode.
bool settable(const State& s, fmi3ValueReference vr) {
    const bool input = vr == 1 || vr == 2;
    switch (s.mode) {
        case Instantiated:
        case Initialization:
            return input || vr == 3 || parameter(vr);
        case Event:
            return input || vr == 3;
        case Step:
            return input;
        case Continuous:
            return vr == 1 || vr == 3;
        default:
            return false;
    }
}

void formatReference(char* to, size_t size, fmi3ValueReference vr) { std::snprintf(to, size, "%u", vr); }

// Every reference known for the type and nValues equal to their number: the
// FMU has no arrays.
bool checkReferences(Instance& in, const char* call, const fmi3ValueReference vr[], size_t nvr, size_t nValues,
                     bool (*known)(State&, fmi3ValueReference), bool set) {
    if (nValues != nvr) {
        char why[128];
        std::snprintf(why, sizeof why, "nValues is %zu but the %zu variables are scalars", nValues, nvr);
        fail(in, call, why);
        return false;
    }
    for (size_t i = 0; i < nvr; ++i) {
        // Formatted only for a message: a Get of every output point costs no printf.
        if (known(in.s, vr[i]) && (!set || settable(in.s, vr[i]))) continue;
        char reference[16];
        formatReference(reference, sizeof reference, vr[i]);
        char why[160];
        if (!known(in.s, vr[i])) {
            std::snprintf(why, sizeof why, "no variable of this type has value reference %s", reference);
            fail(in, call, why);
            return false;
        }
        if (set && !settable(in.s, vr[i])) {
            std::snprintf(why, sizeof why, "the variable of value reference %s cannot be set in %s", reference,
                          kModeNames[in.s.mode]);
            fail(in, call, why);
            return false;
        }
    }
    return true;
}

bool knownFloat64(State& s, fmi3ValueReference vr) { return vr == 4 || vr == 18 || float64(s, vr) != nullptr; }
bool knownInt32(State& s, fmi3ValueReference vr) { return int32(s, vr) != nullptr; }
bool knownBoolean(State&, fmi3ValueReference vr) { return vr == 13 || vr == 17; }

// Where a resourcePath that is not NULL fails to be the native path of a
// folder with its trailing separator, the reason; otherwise nullptr.
const char* resourcePathProblem(const char* path) {
    if (path == nullptr) return nullptr;
    if (std::strncmp(path, "file:", 5) == 0) return "resourcePath is a URI, not a native path";
    if (path[0] != '/') return "resourcePath is not an absolute path";
    const size_t length = std::strlen(path);
    if (path[length - 1] != '/') return "resourcePath does not end with a separator";
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return "resourcePath names no folder (an FMU without resources/ is given NULL)";
    return nullptr;
}

bool blank(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    return true;
}

fmi3Instance instantiate(int type, fmi3String name, fmi3String token, fmi3String resourcePath,
                         fmi3InstanceEnvironment environment, fmi3Boolean loggingOn, fmi3LogMessageCallback logger,
                         const char* problem) {
    void* memory = std::malloc(sizeof(Instance));
    if (memory == nullptr) return nullptr;
    Instance* in = new (memory) Instance;
    in->environment = environment;
    in->logger = logger;
    in->loggingOn = loggingOn;
    in->s.type = type;
    const bool unneeded = token != nullptr && std::strcmp(token, kTokenUnneeded) == 0;
    in->s.completedStepsNeeded = unneeded ? 0 : 1;
    const char* why = problem;
    if (why == nullptr && blank(name)) why = "instanceName is blank";
    if (why == nullptr && (token == nullptr || (std::strcmp(token, kToken) != 0 && !unneeded)))
        why = "the instantiationToken is not this FMU's";
    if (why == nullptr) why = resourcePathProblem(resourcePath);
    if (why != nullptr) {
        char message[256];
        std::snprintf(message, sizeof message, "%s: %s",
                      type == kModelExchange ? "fmi3InstantiateModelExchange" : "fmi3InstantiateCoSimulation", why);
        log(*in, message);
        std::free(in);
        return nullptr;
    }
    return in;
}

}  // namespace

void refuseUnsupported(fmi3Instance instance, const char* call) {
    if (instance != nullptr) fail(*of(instance), call, "not supported by this FMU");
}

extern "C" fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken,
                                                     fmi3String resourcePath, fmi3Boolean, fmi3Boolean loggingOn,
                                                     fmi3InstanceEnvironment instanceEnvironment,
                                                     fmi3LogMessageCallback logMessage) {
    return instantiate(kModelExchange, instanceName, instantiationToken, resourcePath, instanceEnvironment, loggingOn,
                       logMessage, nullptr);
}

extern "C" fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken,
                                                    fmi3String resourcePath, fmi3Boolean, fmi3Boolean loggingOn,
                                                    fmi3Boolean eventModeUsed, fmi3Boolean, const fmi3ValueReference[],
                                                    size_t nRequiredIntermediateVariables,
                                                    fmi3InstanceEnvironment instanceEnvironment,
                                                    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
    const char* problem = nullptr;
    if (eventModeUsed) problem = "eventModeUsed, but the FMU declares no hasEventMode";
    if (nRequiredIntermediateVariables > 0) problem = "intermediate variables, but the FMU has none";
    return instantiate(kCoSimulation, instanceName, instantiationToken, resourcePath, instanceEnvironment, loggingOn,
                       logMessage, problem);
}

extern "C" void fmi3FreeInstance(fmi3Instance instance) { std::free(instance); }

extern "C" fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                                          const fmi3String categories[]) {
    if (!allowed(instance, "fmi3SetDebugLogging", kAny)) return fmi3Error;
    Instance& in = *of(instance);
    if (nCategories == 0 && categories != nullptr)
        return fail(in, "fmi3SetDebugLogging", "categories is not NULL, but nCategories is 0");
    for (size_t i = 0; i < nCategories; ++i)
        if (categories == nullptr || categories[i] == nullptr || std::strcmp(categories[i], "logStatusError") != 0)
            return fail(in, "fmi3SetDebugLogging", "the one log category is logStatusError");
    in.loggingOn = loggingOn;
    return fmi3OK;
}

extern "C" fmi3Status fmi3Reset(fmi3Instance instance) {
    if (!allowed(instance, "fmi3Reset", kAny)) return fmi3Error;
    State& s = of(instance)->s;
    const int type = s.type, needed = s.completedStepsNeeded;
    s = State{};
    s.type = type;
    s.completedStepsNeeded = needed;
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64,
                                                  fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                                  fmi3Float64 stopTime) {
    if (!allowed(instance, "fmi3EnterInitializationMode", bit(Instantiated))) return fmi3Error;
    State& s = of(instance)->s;
    if (stopTimeDefined && stopTime < startTime)
        return fail(*of(instance), "fmi3EnterInitializationMode", "the stop time is before the start time");
    s.time = s.startTime = startTime;
    s.stopTimeDefined = stopTimeDefined;
    s.stopTime = stopTime;
    s.mode = Initialization;
    return fmi3OK;
}

extern "C" fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3ExitInitializationMode", bit(Initialization))) return fmi3Error;
    State& s = of(instance)->s;
    // In Model Exchange the first fmi3UpdateDiscreteStates sets the relay and takes d.
    if (s.type == kCoSimulation) {
        s.on = s.u >= s.threshold ? 1 : 0;
        s.dOut = s.d;
    }
    s.nextTimeEvent = s.timeEventAt >= 0 ? s.timeEventAt : INFINITY;
    s.lastEventModeTime = s.time;
    s.mode = s.type == kModelExchange ? Event : Step;
    return fmi3OK;
}

extern "C" fmi3Status fmi3Terminate(fmi3Instance instance) {
    if (instance == nullptr) return fmi3Error;
    const unsigned modes = of(instance)->s.type == kModelExchange ? bit(Event) | bit(Continuous) : bit(Step);
    if (!allowed(instance, "fmi3Terminate", modes)) return fmi3Error;
    of(instance)->s.mode = Terminated;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     fmi3Float64 values[], size_t nValues) {
    if (!allowed(instance, "fmi3GetFloat64", kReadable) || readAfterSet(instance, "fmi3GetFloat64")) return fmi3Error;
    Instance& in = *of(instance);
    if (!checkReferences(in, "fmi3GetFloat64", vr, nvr, nValues, knownFloat64, false)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i)
        values[i] = vr[i] == 4 ? derivative(in.s) : vr[i] == 18 ? indicator(in.s) : *float64(in.s, vr[i]);
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     const fmi3Float64 values[], size_t nValues) {
    if (!allowed(instance, "fmi3SetFloat64", kAny & ~bit(Terminated))) return fmi3Error;
    Instance& in = *of(instance);
    if (!checkReferences(in, "fmi3SetFloat64", vr, nvr, nValues, knownFloat64, true)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) *float64(in.s, vr[i]) = values[i];
    if (in.s.mode == Step) in.setSinceStep = true;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetInt32(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, fmi3Int32 values[],
                                   size_t nValues) {
    if (!allowed(instance, "fmi3GetInt32", kReadable) || readAfterSet(instance, "fmi3GetInt32")) return fmi3Error;
    Instance& in = *of(instance);
    if (!checkReferences(in, "fmi3GetInt32", vr, nvr, nValues, knownInt32, false)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) values[i] = *int32(in.s, vr[i]);
    return fmi3OK;
}

// The Int32 variables are all calculated outputs.
extern "C" fmi3Status fmi3SetInt32(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, const fmi3Int32[],
                                   size_t nValues) {
    if (!allowed(instance, "fmi3SetInt32", kAny & ~bit(Terminated))) return fmi3Error;
    return checkReferences(*of(instance), "fmi3SetInt32", vr, nvr, nValues, knownInt32, true) ? fmi3OK : fmi3Error;
}

extern "C" fmi3Status fmi3GetBoolean(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     fmi3Boolean values[], size_t nValues) {
    if (!allowed(instance, "fmi3GetBoolean", kReadable) || readAfterSet(instance, "fmi3GetBoolean")) return fmi3Error;
    Instance& in = *of(instance);
    if (!checkReferences(in, "fmi3GetBoolean", vr, nvr, nValues, knownBoolean, false)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) values[i] = (vr[i] == 13 ? in.s.on : in.s.resetOnSwitch) != 0;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetBoolean(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     const fmi3Boolean values[], size_t nValues) {
    if (!allowed(instance, "fmi3SetBoolean", kAny & ~bit(Terminated))) return fmi3Error;
    Instance& in = *of(instance);
    if (!checkReferences(in, "fmi3SetBoolean", vr, nvr, nValues, knownBoolean, true)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) in.s.resetOnSwitch = values[i] ? 1 : 0;  // only resetOnSwitch is settable
    if (in.s.mode == Step) in.setSinceStep = true;
    return fmi3OK;
}

// ---- FMU states ----

extern "C" fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* state) {
    if (!allowed(instance, "fmi3GetFMUState", kAny)) return fmi3Error;
    if (state == nullptr) return fail(*of(instance), "fmi3GetFMUState", "no place for the state");
    void* memory = *state != nullptr ? *state : std::malloc(sizeof(State));
    if (memory == nullptr) return fail(*of(instance), "fmi3GetFMUState", "out of memory");
    std::memcpy(memory, &of(instance)->s, sizeof(State));
    *state = memory;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState state) {
    if (!allowed(instance, "fmi3SetFMUState", kAny)) return fmi3Error;
    if (state == nullptr) return fail(*of(instance), "fmi3SetFMUState", "no state");
    const State& saved = *static_cast<const State*>(state);
    if (saved.type != of(instance)->s.type)
        return fail(*of(instance), "fmi3SetFMUState", "the state is of the other interface");
    of(instance)->s = saved;
    of(instance)->setSinceStep = false;
    return fmi3OK;
}

extern "C" fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* state) {
    if (!allowed(instance, "fmi3FreeFMUState", kAny)) return fmi3Error;
    if (state != nullptr) {
        std::free(*state);
        *state = nullptr;
    }
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState state, size_t* size) {
    if (!allowed(instance, "fmi3SerializedFMUStateSize", kAny)) return fmi3Error;
    if (state == nullptr || size == nullptr) return fail(*of(instance), "fmi3SerializedFMUStateSize", "no state");
    *size = sizeof kMagic + sizeof(State);
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState state, fmi3Byte bytes[], size_t size) {
    if (!allowed(instance, "fmi3SerializeFMUState", kAny)) return fmi3Error;
    if (state == nullptr || bytes == nullptr || size != sizeof kMagic + sizeof(State))
        return fail(*of(instance), "fmi3SerializeFMUState", "no state, or a buffer of the wrong size");
    std::memcpy(bytes, kMagic, sizeof kMagic);
    std::memcpy(bytes + sizeof kMagic, state, sizeof(State));
    return fmi3OK;
}

extern "C" fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte bytes[], size_t size,
                                              fmi3FMUState* state) {
    if (!allowed(instance, "fmi3DeserializeFMUState", kAny)) return fmi3Error;
    State saved;
    if (bytes == nullptr || state == nullptr || size != sizeof kMagic + sizeof(State) ||
        std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return fail(*of(instance), "fmi3DeserializeFMUState", "these bytes are no state of this FMU");
    std::memcpy(&saved, bytes + sizeof kMagic, sizeof saved);
    if (saved.mode < Instantiated || saved.mode > Terminated || saved.type != of(instance)->s.type)
        return fail(*of(instance), "fmi3DeserializeFMUState", "these bytes are no state of this instance's interface");
    void* memory = std::malloc(sizeof(State));
    if (memory == nullptr) return fail(*of(instance), "fmi3DeserializeFMUState", "out of memory");
    std::memcpy(memory, &saved, sizeof saved);
    *state = memory;
    return fmi3OK;
}

// ---- Model Exchange ----

extern "C" fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3EnterEventMode", bit(Continuous), kModelExchange)) return fmi3Error;
    State& s = of(instance)->s;
    s.lastEventModeTime = s.time;
    s.mode = Event;
    return fmi3OK;
}

extern "C" fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                               fmi3Boolean* terminateSimulation,
                                               fmi3Boolean* nominalsOfContinuousStatesChanged,
                                               fmi3Boolean* valuesOfContinuousStatesChanged,
                                               fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime) {
    if (!allowed(instance, "fmi3UpdateDiscreteStates", bit(Event), kModelExchange)) return fmi3Error;
    Instance& in = *of(instance);
    State& s = in.s;
    if (discreteStatesNeedUpdate == nullptr || terminateSimulation == nullptr ||
        nominalsOfContinuousStatesChanged == nullptr || valuesOfContinuousStatesChanged == nullptr ||
        nextEventTimeDefined == nullptr || nextEventTime == nullptr)
        return fail(in, "fmi3UpdateDiscreteStates", "an output argument is NULL");
    bool reset = false;
    if (s.resetPending) {
        // The switch's second instant.
        resetState(s);
        s.resetPending = 0;
        reset = true;
    } else {
        if (update(s) && s.resetOnSwitch) s.resetPending = 1;
        if (s.time >= s.nextTimeEvent) {
            ++s.timeEvents;
            s.nextTimeEvent = s.chatterStep != 0 ? s.time + s.chatterStep : INFINITY;
        }
        if (s.terminateAt >= 0 && s.time >= s.terminateAt) s.terminated = 1;
        if (s.stepEventPending) {
            ++s.stepEvents;
            s.stepEventPending = 0;
        }
    }
    s.needsUpdate = s.resetPending;
    *discreteStatesNeedUpdate = s.resetPending != 0;
    *terminateSimulation = s.terminated != 0;
    *nominalsOfContinuousStatesChanged = reset;
    *valuesOfContinuousStatesChanged = reset;
    const double next = s.terminateAt > s.time ? std::fmin(s.nextTimeEvent, s.terminateAt) : s.nextTimeEvent;
    *nextEventTimeDefined = std::isfinite(next);
    *nextEventTime = std::isfinite(next) ? next : 0;
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3EnterContinuousTimeMode", bit(Event), kModelExchange)) return fmi3Error;
    Instance& in = *of(instance);
    if (in.s.needsUpdate)
        return fail(in, "fmi3EnterContinuousTimeMode", "fmi3UpdateDiscreteStates asked for another instant");
    if (in.s.terminated)
        return fail(in, "fmi3EnterContinuousTimeMode", "fmi3UpdateDiscreteStates asked to terminate the simulation");
    in.s.mode = Continuous;
    return fmi3OK;
}

extern "C" fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean, fmi3Boolean* enterEventMode,
                                                  fmi3Boolean* terminateSimulation) {
    if (!allowed(instance, "fmi3CompletedIntegratorStep", bit(Continuous), kModelExchange)) return fmi3Error;
    Instance& in = *of(instance);
    State& s = in.s;
    if (!s.completedStepsNeeded)
        return fail(in, "fmi3CompletedIntegratorStep", "the FMU does not declare needsCompletedIntegratorStep");
    if (enterEventMode == nullptr || terminateSimulation == nullptr)
        return fail(in, "fmi3CompletedIntegratorStep", "an output argument is NULL");
    s.completedAt[0] = s.completedAt[1];
    s.completedAt[1] = s.time;
    *enterEventMode = false;
    *terminateSimulation = false;
    if (s.stepEventAt >= 0 && s.time >= s.stepEventAt && !s.stepEventDone) {
        s.stepEventDone = 1;
        s.stepEventPending = 1;
        *enterEventMode = true;
    }
    return fmi3OK;
}

// Time moves only in Continuous-Time Mode, and never back before the
// second-last completed step or the last Event Mode.
extern "C" fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
    if (!allowed(instance, "fmi3SetTime", bit(Continuous), kModelExchange)) return fmi3Error;
    State& s = of(instance)->s;
    const double earliest = std::fmax(std::fmax(s.startTime, s.lastEventModeTime), s.completedAt[0]);
    if (!(time >= earliest)) {
        char why[160];
        std::snprintf(why, sizeof why, "time %.17g is before %.17g, the earliest it may go back to", time, earliest);
        return fail(*of(instance), "fmi3SetTime", why);
    }
    s.time = time;
    return fmi3OK;
}

namespace {

bool vectorOf(fmi3Instance instance, const char* call, unsigned modes, size_t n, size_t expected) {
    if (!allowed(instance, call, modes, kModelExchange)) return false;
    if (n != expected) {
        fail(*of(instance), call,
             expected == 1 ? "the FMU has one continuous state" : "the FMU has one event indicator");
        return false;
    }
    return true;
}

}  // namespace

extern "C" fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 x[], size_t n) {
    if (!vectorOf(instance, "fmi3SetContinuousStates", bit(Continuous), n, 1)) return fmi3Error;
    of(instance)->s.x = x[0];
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 x[], size_t n) {
    if (!vectorOf(instance, "fmi3GetContinuousStates", kModelReadable, n, 1)) return fmi3Error;
    x[0] = of(instance)->s.x;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[], size_t n) {
    if (!vectorOf(instance, "fmi3GetNominalsOfContinuousStates", kModelReadable, n, 1)) return fmi3Error;
    nominals[0] = of(instance)->s.nominal;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64 dx[], size_t n) {
    if (!vectorOf(instance, "fmi3GetContinuousStateDerivatives", kModelReadable, n, 1)) return fmi3Error;
    dx[0] = derivative(of(instance)->s);
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64 z[], size_t n) {
    if (!vectorOf(instance, "fmi3GetEventIndicators", kModelReadable, n, 1)) return fmi3Error;
    z[0] = indicator(of(instance)->s);
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* n) {
    if (!allowed(instance, "fmi3GetNumberOfContinuousStates", bit(Instantiated) | bit(Event), kModelExchange))
        return fmi3Error;
    *n = 1;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* n) {
    if (!allowed(instance, "fmi3GetNumberOfEventIndicators", bit(Instantiated) | bit(Event), kModelExchange))
        return fmi3Error;
    *n = 1;
    return fmi3OK;
}

// ---- co-simulation ----

// One Euler step of der(x) = u with the inputs given for the step, then the
// relay and the discrete input as at its end.
extern "C" fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                 fmi3Float64 communicationStepSize, fmi3Boolean, fmi3Boolean* eventHandlingNeeded,
                                 fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                                 fmi3Float64* lastSuccessfulTime) {
    if (!allowed(instance, "fmi3DoStep", bit(Step), kCoSimulation)) return fmi3Error;
    Instance& in = *of(instance);
    State& s = in.s;
    char why[192];
    if (eventHandlingNeeded == nullptr || terminateSimulation == nullptr || earlyReturn == nullptr ||
        lastSuccessfulTime == nullptr)
        return fail(in, "fmi3DoStep", "an output argument is NULL");
    if (s.terminated) return fail(in, "fmi3DoStep", "the FMU asked to terminate the simulation");
    if (!(communicationStepSize > 0)) {
        std::snprintf(why, sizeof why, "the step size %.17g is not positive", communicationStepSize);
        return fail(in, "fmi3DoStep", why);
    }
    if (std::fabs(currentCommunicationPoint - s.time) > 1e-9 * std::fmax(1.0, std::fabs(s.time))) {
        std::snprintf(why, sizeof why, "the step starts at %.17g, but the FMU is at %.17g", currentCommunicationPoint,
                      s.time);
        return fail(in, "fmi3DoStep", why);
    }
    if (s.stopTimeDefined && currentCommunicationPoint + communicationStepSize >
                                 s.stopTime + 1e-12 * std::fmax(1.0, std::fabs(s.stopTime))) {
        std::snprintf(why, sizeof why, "a step size of %.17g was requested but stop time is %.17g",
                      communicationStepSize, s.stopTime);
        return fail(in, "fmi3DoStep", why);
    }
    in.setSinceStep = false;
    s.x += communicationStepSize * derivative(s);
    s.time = currentCommunicationPoint + communicationStepSize;
    if (update(s) && s.resetOnSwitch) resetState(s);
    if (s.terminateAt >= 0 && s.time >= s.terminateAt) s.terminated = 1;
    *eventHandlingNeeded = false;
    *terminateSimulation = s.terminated != 0;
    *earlyReturn = false;
    *lastSuccessfulTime = s.time;
    return fmi3OK;
}
