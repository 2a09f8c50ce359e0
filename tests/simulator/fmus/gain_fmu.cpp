// A co-simulation FMU of gains and a sum (gain_model.h), for systems whose
// loops have exact solutions. It keeps to FMI 2.0's rules strictly where a
// master is likely to slip: a value read after an input was set at a
// communication point, before the next fmi2DoStep, is refused; and, as some
// exporters' FMUs do, fmi2SetupExperiment puts every parameter back to its
// start value. Its state can be saved and restored.
#include <cstring>
#include <new>

#include "fmi2/fmi2.h"
#include "tests/simulator/fmus/gain_model.h"

namespace {

struct Instance {
    fmi2CallbackFunctions callbacks;
    const char* name;
    gain::Values values;
    bool stepping = false;       // after fmi2ExitInitializationMode
    bool setBeforeStep = false;  // an input set at this communication point
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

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
    gain::resetParameters(of(c)->values);
    of(c)->values.time = startTime;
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
    for (size_t i = 0; i < n; ++i) {
        double* target = gain::settable(instance.values, vr[i], instance.stepping);
        if (target == nullptr) return refuse(instance, "fmi2SetReal: not settable now");
        *target = value[i];
        if (instance.stepping) instance.setBeforeStep = true;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    Instance& instance = *of(c);
    if (instance.setBeforeStep)
        return refuse(instance, "fmi2GetReal after fmi2SetReal at a communication point, before fmi2DoStep");
    for (size_t i = 0; i < n; ++i)
        if (!gain::read(instance.values, vr[i], &value[i])) return refuse(instance, "fmi2GetReal: no such variable");
    return fmi2OK;
}

extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real, fmi2Real h, fmi2Boolean) {
    gain::step(of(c)->values, h);
    of(c)->setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* state) {
    Instance& instance = *of(c);
    if (*state == nullptr) *state = instance.callbacks.allocateMemory(1, sizeof(gain::Values));
    if (*state == nullptr) return fmi2Error;
    std::memcpy(*state, &instance.values, sizeof(gain::Values));
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
    if (state == nullptr) return fmi2Error;
    std::memcpy(&of(c)->values, state, sizeof(gain::Values));
    of(c)->setBeforeStep = false;
    return fmi2OK;
}

extern "C" fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    if (*state != nullptr) of(c)->callbacks.freeMemory(*state);
    *state = nullptr;
    return fmi2OK;
}
