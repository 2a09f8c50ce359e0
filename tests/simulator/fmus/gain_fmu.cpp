// A co-simulation FMU of gains and a sum, for systems whose loops have exact
// solutions: y1 = k1·u1 + c, y2 = k2·u2, sum = y1 + y2 (direct feedthrough,
// computed whenever read), and x, the integral of sum with the inputs held
// over each step (no feedthrough). It keeps to FMI 2.0's rules strictly
// where a master is likely to slip: a value read after an input was set at
// a communication point, before the next fmi2DoStep, is refused; and, as
// some exporters' FMUs do, fmi2SetupExperiment puts every parameter back to
// its start value. Its state can be saved and restored.
//   Real: u1 0, u2 1, k1 2, k2 3, c 4, y1 5, y2 6, sum 7, x 8
#include <cstring>
#include <new>

#include "fmi2/fmi2.h"

namespace {

struct Values {
    double time = 0;
    double u1 = 0, u2 = 0, k1 = 1, k2 = 1, c = 0, x = 0;
};

struct Instance {
    fmi2CallbackFunctions callbacks;
    const char* name;
    Values values;
    bool stepping = false;       // after fmi2ExitInitializationMode
    bool setBeforeStep = false;  // an input set at this communication point
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

double read(const Values& v, fmi2ValueReference vr, bool* known) {
    *known = true;
    const double y1 = v.k1 * v.u1 + v.c;
    const double y2 = v.k2 * v.u2;
    switch (vr) {
        case 0:
            return v.u1;
        case 1:
            return v.u2;
        case 2:
            return v.k1;
        case 3:
            return v.k2;
        case 4:
            return v.c;
        case 5:
            return y1;
        case 6:
            return y2;
        case 7:
            return y1 + y2;
        case 8:
            return v.x;
    }
    *known = false;
    return 0;
}

fmi2Status refuse(Instance& instance, const char* message) {
    instance.callbacks.logger(instance.callbacks.componentEnvironment, instance.name, fmi2Error, "logError", "%s",
                              message);
    return fmi2Error;
}

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String name, fmi2Type type, fmi2String, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (type != fmi2CoSimulation || functions == nullptr) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    Instance* instance = new (memory) Instance;
    instance->callbacks = *functions;
    instance->name = name;
    return instance;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    if (c != nullptr) of(c)->callbacks.freeMemory(c);
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean,
                                          fmi2Real) {
    Values& v = of(c)->values;
    v.k1 = 1;
    v.k2 = 1;
    v.c = 0;
    v.time = startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component) { return fmi2OK; }
extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    of(c)->stepping = true;
    return fmi2OK;
}
extern "C" fmi2Status fmi2Terminate(fmi2Component) { return fmi2OK; }

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    Instance& instance = *of(c);
    Values& v = instance.values;
    for (size_t i = 0; i < n; ++i) {
        double* target[] = {&v.u1, &v.u2, &v.k1, &v.k2, &v.c};
        if (vr[i] > 4 || (instance.stepping && vr[i] > 1)) return refuse(instance, "fmi2SetReal: not settable now");
        *target[vr[i]] = value[i];
        if (instance.stepping) instance.setBeforeStep = true;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    Instance& instance = *of(c);
    if (instance.setBeforeStep)
        return refuse(instance, "fmi2GetReal after fmi2SetReal at a communication point, before fmi2DoStep");
    for (size_t i = 0; i < n; ++i) {
        bool known = false;
        value[i] = read(instance.values, vr[i], &known);
        if (!known) return refuse(instance, "fmi2GetReal: no such variable");
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real, fmi2Real h, fmi2Boolean) {
    Instance& instance = *of(c);
    Values& v = instance.values;
    bool known = false;
    v.x += h * read(v, 7, &known);
    v.time += h;
    instance.setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* state) {
    Instance& instance = *of(c);
    if (*state == nullptr) *state = instance.callbacks.allocateMemory(1, sizeof(Values));
    if (*state == nullptr) return fmi2Error;
    std::memcpy(*state, &instance.values, sizeof(Values));
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
    if (state == nullptr) return fmi2Error;
    std::memcpy(&of(c)->values, state, sizeof(Values));
    of(c)->setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    if (*state != nullptr) of(c)->callbacks.freeMemory(*state);
    *state = nullptr;
    return fmi2OK;
}
