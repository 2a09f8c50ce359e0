// An FMU for both interfaces that holds its host to the FMI 2.0 state machine:
// every call that the standard's tables forbid in the current mode (and every
// value it may not set there, and a get after a set in stepComplete before the
// next fmi2DoStep) is answered with fmi2Error and a log line, after
// which only fmi2FreeInstance and fmi2Reset are allowed. It keeps the stop time
// of fmi2SetupExperiment, also in its serialized state, and refuses to step
// past it; fmi2SetFMUstate puts it in the mode the state was saved in.
//
// A relay on a continuous input: the event indicator is u - threshold, so on a
// ramp u = t it crosses at t = threshold; `on` is u >= threshold (an
// integrator may land on the crossing exactly), switches counts its changes
// and switchTime holds the last one. dOut takes the
// discrete input d at each event (Model Exchange) or step (co-simulation).
// der(x) = u, or 1/(blowUpAt - t)^2 where blowUpAt > 0, which no integrator
// gets past blowUpAt. A time event at timeEventAt >= 0, then one every chatterStep
// after it where that is not 0 (a negative one asks for a time in the past).
//   Real: time 0, u 1, d 2, x 3, der(x) 4, dOut 5, switchTime 6, threshold 7,
//         timeEventAt 8, chatterStep 9, blowUpAt 10
//   Integer: switches 0, timeEvents 1; Boolean: on 0
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "fmi2/fmi2.h"

namespace {

enum Mode : int { Instantiated, Initialization, Event, Continuous, StepComplete, StepFailed, Terminated, Error };
const char* const kModeNames[] = {"instantiated", "Initialization Mode", "Event Mode", "Continuous-Time Mode",
                                  "stepComplete", "stepFailed",          "terminated", "error"};

constexpr unsigned bit(Mode mode) { return 1u << mode; }
constexpr unsigned kAny = ~0u;
constexpr unsigned kReadable = bit(Initialization) | bit(Event) | bit(Continuous) | bit(StepComplete) |
                               bit(StepFailed) | bit(Terminated) | bit(Error);
constexpr unsigned kModelReadable = bit(Initialization) | bit(Event) | bit(Continuous) | bit(Terminated) | bit(Error);

// Everything a state holds: this is what fmi2SerializeFMUstate writes.
struct State {
    int type = fmi2ModelExchange;
    int mode = Instantiated;
    double time = 0, startTime = 0, stopTime = 0;
    int stopTimeDefined = 0;
    double u = 0, d = 0, x = 0, dOut = 0, switchTime = -1;
    double threshold = 0.55, timeEventAt = -1, chatterStep = 0, blowUpAt = -1;
    double nextTimeEvent = INFINITY;
    int switches = 0, timeEvents = 0, on = 0;
};

constexpr char kMagic[8] = {'s', 't', 'r', 'i', 'c', 't', '0', '1'};

struct Instance {
    fmi2CallbackFunctions callbacks;
    State s;
    bool setSinceStep = false;  // a value set in stepComplete, which no get may follow before the next step
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

void logError(Instance& instance, const char* format, const char* a, const char* b) {
    char message[256];
    std::snprintf(message, sizeof message, format, a, b);
    instance.callbacks.logger(instance.callbacks.componentEnvironment, "testStrict", fmi2Error, "logStatusError", "%s",
                              message);
}

fmi2Status fail(Instance& instance, const char* call, const char* why) {
    logError(instance, "%s: %s", call, why);
    instance.s.mode = Error;
    return fmi2Error;
}

// Whether `call` may be made now: in one of `modes`, and for the interface
// it belongs to (`type` -1 for both).
bool allowed(fmi2Component c, const char* call, unsigned modes, int type = -1) {
    if (c == nullptr) return false;
    Instance& instance = *of(c);
    if (type >= 0 && instance.s.type != type) {
        fail(instance, call, "not a function of this instance's interface");
        return false;
    }
    if ((bit(static_cast<Mode>(instance.s.mode)) & modes) == 0) {
        logError(instance, "%s is not allowed in %s", call, kModeNames[instance.s.mode]);
        instance.s.mode = Error;
        return false;
    }
    return true;
}

// Co-simulation reads no value after one is set until the next fmi2DoStep:
// true (the instance in error) for such a read.
bool readAfterSet(fmi2Component c, const char* call) {
    Instance& instance = *of(c);
    if (instance.s.mode != StepComplete || !instance.setSinceStep) return false;
    fail(instance, call, "no value may be read after one is set until the next fmi2DoStep");
    return true;
}

// The relay and the discrete input as they are after an event or a step.
void update(State& s) {
    const int on = s.u >= s.threshold ? 1 : 0;
    if (on != s.on) {
        s.on = on;
        ++s.switches;
        s.switchTime = s.time;
    }
    s.dOut = s.d;
}

double derivative(const State& s) {
    if (s.blowUpAt > 0) return 1 / ((s.blowUpAt - s.time) * (s.blowUpAt - s.time));
    return s.u;
}

double* real(State& s, fmi2ValueReference vr) {
    double* values[] = {&s.time,       &s.u,         &s.d,           &s.x,           nullptr,    &s.dOut,
                        &s.switchTime, &s.threshold, &s.timeEventAt, &s.chatterStep, &s.blowUpAt};
    return vr < 11 ? values[vr] : nullptr;
}

// Whether Real vr may be set in the current mode: start values (initial exact
// or inputs) before and during initialization, inputs at events and between
// steps, continuous inputs and states in Continuous-Time Mode.
bool settable(const State& s, fmi2ValueReference vr) {
    const bool input = vr == 1 || vr == 2;
    switch (s.mode) {
        case Instantiated:
        case Initialization:
            return input || vr == 3 || (vr >= 7 && vr <= 10);
        case Event:
        case StepComplete:
            return input;
        case Continuous:
            return vr == 1 || vr == 3;
        default:
            return false;
    }
}

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String, fmi2Type type, fmi2String guid, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (functions == nullptr || guid == nullptr || std::strcmp(guid, "{test-strict}") != 0) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    Instance* instance = new (memory) Instance;
    instance->callbacks = *functions;
    instance->s.type = type;
    return instance;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    if (c != nullptr) of(c)->callbacks.freeMemory(c);
}

extern "C" fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t, const fmi2String[]) {
    return allowed(c, "fmi2SetDebugLogging", kAny) ? fmi2OK : fmi2Error;
}

extern "C" fmi2Status fmi2Reset(fmi2Component c) {
    if (!allowed(c, "fmi2Reset", kAny)) return fmi2Error;
    const int type = of(c)->s.type;
    of(c)->s = State{};
    of(c)->s.type = type;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime,
                                          fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    if (!allowed(c, "fmi2SetupExperiment", bit(Instantiated))) return fmi2Error;
    State& s = of(c)->s;
    s.time = s.startTime = startTime;
    s.stopTimeDefined = stopTimeDefined != fmi2False;
    s.stopTime = stopTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    if (!allowed(c, "fmi2EnterInitializationMode", bit(Instantiated))) return fmi2Error;
    of(c)->s.mode = Initialization;
    return fmi2OK;
}

extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    if (!allowed(c, "fmi2ExitInitializationMode", bit(Initialization))) return fmi2Error;
    State& s = of(c)->s;
    // In Model Exchange the initial event iteration sets the relay and takes d.
    if (s.type == fmi2CoSimulation) {
        s.on = s.u >= s.threshold ? 1 : 0;
        s.dOut = s.d;
    }
    s.nextTimeEvent = s.timeEventAt >= 0 ? s.timeEventAt : INFINITY;
    s.mode = s.type == fmi2ModelExchange ? Event : StepComplete;
    return fmi2OK;
}

extern "C" fmi2Status fmi2Terminate(fmi2Component c) {
    if (c == nullptr) return fmi2Error;
    const unsigned modes =
        of(c)->s.type == fmi2ModelExchange ? bit(Event) | bit(Continuous) : bit(StepComplete) | bit(StepFailed);
    if (!allowed(c, "fmi2Terminate", modes)) return fmi2Error;
    of(c)->s.mode = Terminated;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    if (!allowed(c, "fmi2SetReal",
                 bit(Instantiated) | bit(Initialization) | bit(Event) | bit(Continuous) | bit(StepComplete)))
        return fmi2Error;
    State& s = of(c)->s;
    for (size_t i = 0; i < n; ++i) {
        double* target = real(s, vr[i]);
        if (target == nullptr || !settable(s, vr[i])) {
            char reference[32];
            std::snprintf(reference, sizeof reference, "%u", vr[i]);
            logError(*of(c), "fmi2SetReal: the variable of value reference %s cannot be set in %s", reference,
                     kModeNames[s.mode]);
            s.mode = Error;
            return fmi2Error;
        }
        *target = value[i];
    }
    if (s.mode == StepComplete) of(c)->setSinceStep = true;
    return fmi2OK;
}

// No Integer or Boolean can be set: they are all calculated outputs.
extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference[], size_t n, const fmi2Integer[]) {
    if (!allowed(c, "fmi2SetInteger", bit(Instantiated) | bit(Initialization) | bit(Event) | bit(StepComplete)))
        return fmi2Error;
    return n == 0 ? fmi2OK : fail(*of(c), "fmi2SetInteger", "no integer variable can be set");
}

extern "C" fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference[], size_t n, const fmi2Boolean[]) {
    if (!allowed(c, "fmi2SetBoolean", bit(Instantiated) | bit(Initialization) | bit(Event) | bit(StepComplete)))
        return fmi2Error;
    return n == 0 ? fmi2OK : fail(*of(c), "fmi2SetBoolean", "no boolean variable can be set");
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    if (!allowed(c, "fmi2GetReal", kReadable) || readAfterSet(c, "fmi2GetReal")) return fmi2Error;
    State& s = of(c)->s;
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] == 4) {
            value[i] = derivative(s);
        } else if (const double* source = real(s, vr[i])) {
            value[i] = *source;
        } else {
            return fail(*of(c), "fmi2GetReal", "unknown value reference");
        }
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    if (!allowed(c, "fmi2GetInteger", kReadable) || readAfterSet(c, "fmi2GetInteger")) return fmi2Error;
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] > 1) return fail(*of(c), "fmi2GetInteger", "unknown value reference");
        value[i] = vr[i] == 0 ? of(c)->s.switches : of(c)->s.timeEvents;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]) {
    if (!allowed(c, "fmi2GetBoolean", kReadable) || readAfterSet(c, "fmi2GetBoolean")) return fmi2Error;
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 0) return fail(*of(c), "fmi2GetBoolean", "unknown value reference");
        value[i] = of(c)->s.on ? fmi2True : fmi2False;
    }
    return fmi2OK;
}

// ---- FMU states ----

extern "C" fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* state) {
    if (!allowed(c, "fmi2GetFMUstate", kReadable | bit(Instantiated))) return fmi2Error;
    if (state == nullptr) return fail(*of(c), "fmi2GetFMUstate", "no place for the state");
    void* memory = *state != nullptr ? *state : of(c)->callbacks.allocateMemory(1, sizeof(State));
    if (memory == nullptr) return fail(*of(c), "fmi2GetFMUstate", "out of memory");
    *static_cast<State*>(memory) = of(c)->s;
    *state = memory;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
    if (!allowed(c, "fmi2SetFMUstate", kAny)) return fmi2Error;
    if (state == nullptr) return fail(*of(c), "fmi2SetFMUstate", "no state");
    const State& saved = *static_cast<const State*>(state);
    if (saved.type != of(c)->s.type) return fail(*of(c), "fmi2SetFMUstate", "the state is of the other interface");
    of(c)->s = saved;
    of(c)->setSinceStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    if (!allowed(c, "fmi2FreeFMUstate", kAny)) return fmi2Error;
    if (state != nullptr && *state != nullptr) {
        of(c)->callbacks.freeMemory(*state);
        *state = nullptr;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate, size_t* size) {
    if (!allowed(c, "fmi2SerializedFMUstateSize", kAny)) return fmi2Error;
    *size = sizeof kMagic + sizeof(State);
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate state, fmi2Byte bytes[], size_t size) {
    if (!allowed(c, "fmi2SerializeFMUstate", kAny)) return fmi2Error;
    if (state == nullptr || size != sizeof kMagic + sizeof(State))
        return fail(*of(c), "fmi2SerializeFMUstate", "no state, or a buffer of the wrong size");
    std::memcpy(bytes, kMagic, sizeof kMagic);
    std::memcpy(bytes + sizeof kMagic, state, sizeof(State));
    return fmi2OK;
}

extern "C" fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte bytes[], size_t size,
                                              fmi2FMUstate* state) {
    if (!allowed(c, "fmi2DeSerializeFMUstate", kAny)) return fmi2Error;
    if (size != sizeof kMagic + sizeof(State) || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return fail(*of(c), "fmi2DeSerializeFMUstate", "these bytes are no state of this FMU");
    void* memory = of(c)->callbacks.allocateMemory(1, sizeof(State));
    if (memory == nullptr) return fail(*of(c), "fmi2DeSerializeFMUstate", "out of memory");
    std::memcpy(memory, bytes + sizeof kMagic, sizeof(State));
    *state = memory;
    return fmi2OK;
}

// ---- Model Exchange ----

extern "C" fmi2Status fmi2EnterEventMode(fmi2Component c) {
    if (!allowed(c, "fmi2EnterEventMode", bit(Event) | bit(Continuous), fmi2ModelExchange)) return fmi2Error;
    of(c)->s.mode = Event;
    return fmi2OK;
}

extern "C" fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    if (!allowed(c, "fmi2NewDiscreteStates", bit(Event), fmi2ModelExchange)) return fmi2Error;
    State& s = of(c)->s;
    update(s);
    if (s.time >= s.nextTimeEvent) {
        ++s.timeEvents;
        s.nextTimeEvent = s.chatterStep != 0 ? s.time + s.chatterStep : INFINITY;
    }
    *info = fmi2EventInfo{};
    info->nextEventTimeDefined = std::isfinite(s.nextTimeEvent) ? fmi2True : fmi2False;
    info->nextEventTime = std::isfinite(s.nextTimeEvent) ? s.nextTimeEvent : 0;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    if (!allowed(c, "fmi2EnterContinuousTimeMode", bit(Event), fmi2ModelExchange)) return fmi2Error;
    of(c)->s.mode = Continuous;
    return fmi2OK;
}

extern "C" fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean, fmi2Boolean* enterEventMode,
                                                  fmi2Boolean* terminateSimulation) {
    if (!allowed(c, "fmi2CompletedIntegratorStep", bit(Continuous), fmi2ModelExchange)) return fmi2Error;
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    return fmi2OK;
}

// The FMU has a state, so its time moves only in Continuous-Time Mode.
extern "C" fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    if (!allowed(c, "fmi2SetTime", bit(Continuous), fmi2ModelExchange)) return fmi2Error;
    of(c)->s.time = time;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    if (!allowed(c, "fmi2SetContinuousStates", bit(Continuous), fmi2ModelExchange)) return fmi2Error;
    if (nx != 1) return fail(*of(c), "fmi2SetContinuousStates", "the FMU has one state");
    of(c)->s.x = x[0];
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    if (!allowed(c, "fmi2GetContinuousStates", kModelReadable, fmi2ModelExchange)) return fmi2Error;
    if (nx != 1) return fail(*of(c), "fmi2GetContinuousStates", "the FMU has one state");
    x[0] = of(c)->s.x;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    if (!allowed(c, "fmi2GetNominalsOfContinuousStates", kModelReadable | bit(Instantiated), fmi2ModelExchange))
        return fmi2Error;
    if (nx != 1) return fail(*of(c), "fmi2GetNominalsOfContinuousStates", "the FMU has one state");
    x[0] = 1;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t nx) {
    if (!allowed(c, "fmi2GetDerivatives", kModelReadable, fmi2ModelExchange)) return fmi2Error;
    if (nx != 1) return fail(*of(c), "fmi2GetDerivatives", "the FMU has one state");
    dx[0] = derivative(of(c)->s);
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t nz) {
    if (!allowed(c, "fmi2GetEventIndicators", kModelReadable, fmi2ModelExchange)) return fmi2Error;
    if (nz != 1) return fail(*of(c), "fmi2GetEventIndicators", "the FMU has one event indicator");
    z[0] = of(c)->s.u - of(c)->s.threshold;
    return fmi2OK;
}

// ---- co-simulation ----

// One Euler step of der(x) = u with the inputs given for the step, then the
// relay and the discrete input as at its end.
extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real from, fmi2Real step, fmi2Boolean) {
    if (!allowed(c, "fmi2DoStep", bit(StepComplete), fmi2CoSimulation)) return fmi2Error;
    State& s = of(c)->s;
    if (s.stopTimeDefined && from + step > s.stopTime + 1e-12 * std::fmax(1.0, std::fabs(s.stopTime))) {
        char requested[32], stop[32];
        std::snprintf(requested, sizeof requested, "%.17g", step);
        std::snprintf(stop, sizeof stop, "%.17g", s.stopTime);
        logError(*of(c), "fmi2DoStep: a step size of %s was requested but stop time is %s", requested, stop);
        s.mode = Error;
        return fmi2Error;
    }
    of(c)->setSinceStep = false;
    s.x += step * derivative(s);
    s.time = from + step;
    update(s);
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Boolean* value) {
    if (!allowed(c, "fmi2GetBooleanStatus", bit(StepComplete) | bit(StepFailed) | bit(Terminated), fmi2CoSimulation))
        return fmi2Error;
    if (kind != fmi2Terminated) return fmi2Discard;
    *value = fmi2False;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Real* value) {
    if (!allowed(c, "fmi2GetRealStatus", bit(StepComplete) | bit(StepFailed) | bit(Terminated), fmi2CoSimulation))
        return fmi2Error;
    if (kind != fmi2LastSuccessfulTime) return fmi2Discard;
    *value = of(c)->s.time;
    return fmi2OK;
}
