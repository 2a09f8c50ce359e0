// The gain-and-sum model of testGain in Model Exchange too, for systems
// integrated as one: y1 = k1·u1 + c, y2 = k2·u2, sum = y1 + y2 (direct
// feedthrough), the state x with der(x) = sum, and the integer input n with
// m = n + 1 (feedthrough) and count, the number of events the FMU has had:
// crossings of its indicator x - level and, with tick > 0, time events at
// every multiple of tick. It keeps to FMI 2.0's rules where an importer of
// systems is likely to slip: an integer set in Continuous-Time Mode, a
// parameter set after initialization, a read after a set at a communication
// point before the next fmi2DoStep, and (as some exporters' FMUs do)
// fmi2SetupExperiment puts every parameter back to its start value. As
// co-simulation it integrates x with the inputs held over each step. In Model
// Exchange it saves and serializes its state, its mode included.
//   Real: u1 0, u2 1, k1 2, k2 3, c 4, y1 5, y2 6, sum 7, x 8, der(x) 9, level 10, tick 11
//   Integer: n 0, m 1, count 2
#include <cmath>
#include <cstring>
#include <new>

#include "fmi2/fmi2.h"

namespace {

enum class Mode { Instantiated, Initialization, Event, ContinuousTime, Stepping };

struct Instance {
    fmi2CallbackFunctions callbacks;
    const char* name;
    bool modelExchange = false;
    Mode mode = Mode::Instantiated;
    bool setBeforeStep = false;
    double time = 0;
    double u1 = 0, u2 = 0, k1 = 1, k2 = 1, c = 0, x = 0, level = 1e300, tick = 0;
    int n = 0, count = 0;
    bool above = false;  // x >= level, as of the last event (where the integrator locates the crossing)
    int ticks = 0;       // time events had
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

double y1(const Instance& v) { return v.k1 * v.u1 + v.c; }
double y2(const Instance& v) { return v.k2 * v.u2; }
double sum(const Instance& v) { return y1(v) + y2(v); }

fmi2Status refuse(Instance& instance, const char* message) {
    instance.callbacks.logger(instance.callbacks.componentEnvironment, instance.name, fmi2Error, "logError", "%s",
                              message);
    return fmi2Error;
}

bool initialized(const Instance& instance) {
    return instance.mode != Mode::Instantiated && instance.mode != Mode::Initialization;
}

double nextTick(const Instance& instance) { return instance.tick * (instance.ticks + 1); }

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String name, fmi2Type type, fmi2String, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (functions == nullptr) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    Instance* instance = new (memory) Instance;
    instance->callbacks = *functions;
    instance->name = name;
    instance->modelExchange = type == fmi2ModelExchange;
    return instance;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    if (c != nullptr) of(c)->callbacks.freeMemory(c);
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean,
                                          fmi2Real) {
    Instance& v = *of(c);
    v.k1 = 1;
    v.k2 = 1;
    v.c = 0;
    v.level = 1e300;
    v.tick = 0;
    v.time = startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    of(c)->mode = Mode::Initialization;
    return fmi2OK;
}

extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    Instance& v = *of(c);
    v.above = v.x >= v.level;
    v.mode = v.modelExchange ? Mode::Event : Mode::Stepping;
    return fmi2OK;
}

extern "C" fmi2Status fmi2Terminate(fmi2Component) { return fmi2OK; }

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    Instance& v = *of(c);
    double* targets[] = {&v.u1, &v.u2, &v.k1, &v.k2, &v.c, nullptr, nullptr, nullptr, &v.x, nullptr, &v.level, &v.tick};
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] > 11 || targets[vr[i]] == nullptr) return refuse(v, "fmi2SetReal: not settable");
        if (initialized(v) && vr[i] > 1) return refuse(v, "fmi2SetReal: only inputs after initialization");
        if (vr[i] == 8 && v.mode != Mode::Instantiated) return refuse(v, "fmi2SetReal: x only before initialization");
        *targets[vr[i]] = value[i];
        if (v.mode == Mode::Stepping) v.setBeforeStep = true;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    Instance& v = *of(c);
    if (v.setBeforeStep) return refuse(v, "fmi2GetReal after a set at a communication point, before fmi2DoStep");
    for (size_t i = 0; i < n; ++i) {
        const double values[] = {v.u1, v.u2, v.k1, v.k2, v.c, y1(v), y2(v), sum(v), v.x, sum(v), v.level, v.tick};
        if (vr[i] > 11) return refuse(v, "fmi2GetReal: no such variable");
        value[i] = values[vr[i]];
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                     const fmi2Integer value[]) {
    Instance& v = *of(c);
    if (v.mode == Mode::ContinuousTime) return refuse(v, "fmi2SetInteger: a discrete input in Continuous-Time Mode");
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 0) return refuse(v, "fmi2SetInteger: not settable");
        v.n = value[i];
        if (v.mode == Mode::Stepping) v.setBeforeStep = true;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    Instance& v = *of(c);
    if (v.setBeforeStep) return refuse(v, "fmi2GetInteger after a set at a communication point, before fmi2DoStep");
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] > 2) return refuse(v, "fmi2GetInteger: no such variable");
        value[i] = vr[i] == 0 ? v.n : vr[i] == 1 ? v.n + 1 : v.count;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real, fmi2Real h, fmi2Boolean) {
    Instance& v = *of(c);
    if (v.mode != Mode::Stepping) return refuse(v, "fmi2DoStep: not in co-simulation");
    v.x += h * sum(v);
    v.time += h;
    v.setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    of(c)->time = time;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    Instance& v = *of(c);
    if (nx != 1 || v.mode != Mode::ContinuousTime) return refuse(v, "fmi2SetContinuousStates: not now");
    v.x = x[0];
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    if (nx != 1) return refuse(*of(c), "fmi2GetContinuousStates: one state");
    x[0] = of(c)->x;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    if (nx != 1) return refuse(*of(c), "fmi2GetNominalsOfContinuousStates: one state");
    x[0] = 1;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t nx) {
    if (nx != 1) return refuse(*of(c), "fmi2GetDerivatives: one state");
    dx[0] = sum(*of(c));
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t nz) {
    if (nz != 1) return refuse(*of(c), "fmi2GetEventIndicators: one indicator");
    z[0] = of(c)->x - of(c)->level;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterEventMode(fmi2Component c) {
    Instance& v = *of(c);
    if (v.mode != Mode::ContinuousTime) return refuse(v, "fmi2EnterEventMode: not in Continuous-Time Mode");
    v.mode = Mode::Event;
    return fmi2OK;
}

extern "C" fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    Instance& v = *of(c);
    if (v.mode != Mode::Event) return refuse(v, "fmi2NewDiscreteStates: not in Event Mode");
    const bool above = v.x >= v.level;
    if (above != v.above) ++v.count;
    v.above = above;
    if (v.tick > 0 && v.time >= nextTick(v) * (1 - 1e-12)) {
        ++v.ticks;
        ++v.count;
    }
    info->newDiscreteStatesNeeded = fmi2False;
    info->terminateSimulation = fmi2False;
    info->nominalsOfContinuousStatesChanged = fmi2False;
    info->valuesOfContinuousStatesChanged = fmi2False;
    info->nextEventTimeDefined = v.tick > 0 ? fmi2True : fmi2False;
    info->nextEventTime = v.tick > 0 ? nextTick(v) : 0;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    Instance& v = *of(c);
    if (v.mode != Mode::Event) return refuse(v, "fmi2EnterContinuousTimeMode: not in Event Mode");
    v.mode = Mode::ContinuousTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean, fmi2Boolean* enterEventMode,
                                                  fmi2Boolean* terminateSimulation) {
    if (of(c)->mode != Mode::ContinuousTime) return refuse(*of(c), "fmi2CompletedIntegratorStep: not now");
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    return fmi2OK;
}

// A state is the instance's bytes; restoring keeps the instance's own
// callbacks and name, so that a serialized state is read by any instance.
extern "C" fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* state) {
    Instance& instance = *of(c);
    if (*state == nullptr) *state = instance.callbacks.allocateMemory(1, sizeof(Instance));
    if (*state == nullptr) return fmi2Error;
    std::memcpy(*state, &instance, sizeof(Instance));
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
    if (state == nullptr) return fmi2Error;
    Instance& instance = *of(c);
    const fmi2CallbackFunctions callbacks = instance.callbacks;
    const char* name = instance.name;
    const bool modelExchange = instance.modelExchange;
    std::memcpy(&instance, state, sizeof(Instance));
    instance.callbacks = callbacks;
    instance.name = name;
    instance.modelExchange = modelExchange;
    instance.setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    if (*state != nullptr) of(c)->callbacks.freeMemory(*state);
    *state = nullptr;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializedFMUstateSize(fmi2Component, fmi2FMUstate, size_t* size) {
    *size = sizeof(Instance);
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate state, fmi2Byte bytes[], size_t size) {
    if (state == nullptr || size != sizeof(Instance)) return refuse(*of(c), "fmi2SerializeFMUstate: wrong size");
    std::memcpy(bytes, state, size);
    return fmi2OK;
}

extern "C" fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte bytes[], size_t size,
                                              fmi2FMUstate* state) {
    Instance& instance = *of(c);
    if (size != sizeof(Instance)) return refuse(instance, "fmi2DeSerializeFMUstate: not a state of testGainMe");
    if (*state == nullptr) *state = instance.callbacks.allocateMemory(1, sizeof(Instance));
    if (*state == nullptr) return fmi2Error;
    std::memcpy(*state, bytes, size);
    return fmi2OK;
}
