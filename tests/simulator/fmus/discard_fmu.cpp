// A co-simulation FMU whose step past terminateAt is discarded, and which then
// asks to terminate (or, with askToTerminate false, does not). It takes the
// same step size every time, as its model description says, and allocates a
// block through the host in every step, as many FMUs do.
//   y (vr 0, output) = time; terminateAt (Real vr 1); askToTerminate (Boolean vr 0)
#include <cmath>
#include <new>

#include "fmi2/fmi2.h"

namespace {

// Instance holds what must survive between calls: the host's callbacks, the clock and the
// settings. A step either advances the clock or is discarded, and a discarded step leaves behind
// the time and terminate flag that the two status functions then report. The block comes from the
// host's allocator and goes back through the same copied callbacks.
struct Instance {
    fmi2CallbackFunctions callbacks;
    const char* name;
    double time = 0;
    double terminateAt = 0.55;
    bool askToTerminate = true;
    bool terminated = false;
    double stepSize = 0;  // the first step's, which every later step must repeat
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String name, fmi2Type type, fmi2String, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (type != fmi2CoSimulation || functions == nullptr) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    // Placement new runs the member initializers, so the defaults such as terminateAt 0.55 hold
    // until the host sets others.
    Instance* instance = new (memory) Instance;
    // Copied by value, so later calls do not depend on the host's struct staying in place.
    instance->callbacks = *functions;
    instance->name = "testDiscard";
    (void)name;
    return instance;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    if (c != nullptr) of(c)->callbacks.freeMemory(c);
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean,
                                          fmi2Real) {
    of(c)->time = startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component) { return fmi2OK; }
extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component) { return fmi2OK; }
extern "C" fmi2Status fmi2Terminate(fmi2Component) { return fmi2OK; }

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    for (size_t i = 0; i < n; ++i) {
        // References before a bad one have already taken effect: {1, 0} changes terminateAt and
        // then returns fmi2Error.
        if (vr[i] != 1) return fmi2Error;
        of(c)->terminateAt = value[i];
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                     const fmi2Boolean value[]) {
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 0) return fmi2Error;
        of(c)->askToTerminate = value[i] != fmi2False;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] == 0)
            value[i] = of(c)->time;
        else if (vr[i] == 1)
            value[i] = of(c)->terminateAt;
        else
            return fmi2Error;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean) {
    Instance& instance = *of(c);
    // 0 stands for no step size yet; the first h is kept even if that step is then discarded.
    if (instance.stepSize == 0) instance.stepSize = h;
    // Compared exactly, so a size found by subtraction fails: 0.3 - 0.2 is not quite 0.1.
    if (h != instance.stepSize) {
        instance.callbacks.logger(instance.callbacks.componentEnvironment, instance.name, fmi2Error, "logStatusError",
                                  "the step size changed from %.17g to %.17g", instance.stepSize, h);
        return fmi2Error;
    }
    // The tolerance is 1e-9 up to |t| = 1 and relative beyond it, such as 1e-7 at t = 100.
    if (std::fabs(t - instance.time) > 1e-9 * std::fmax(1.0, std::fabs(t))) {
        instance.callbacks.logger(instance.callbacks.componentEnvironment, instance.name, fmi2Error, "logStatusError",
                                  "the step starts at %.17g, not at %.17g", t, instance.time);
        return fmi2Error;
    }
    void* scratch = instance.callbacks.allocateMemory(512, sizeof(double));
    if (scratch == nullptr) return fmi2Error;
    // Freed before the outcome is decided, so a discarded step leaks nothing.
    instance.callbacks.freeMemory(scratch);
    // With the defaults and h = 0.1, the step from 0.5 would end near 0.6 > 0.55, so time stops at
    // 0.55. A step ending exactly at terminateAt is accepted. The fmax keeps time from falling
    // below t when terminateAt already lies behind it.
    if (t + h > instance.terminateAt) {
        instance.time = std::fmax(t, instance.terminateAt);
        instance.terminated = instance.askToTerminate;
        instance.callbacks.logger(instance.callbacks.componentEnvironment, instance.name, fmi2Discard,
                                  "logStatusDiscard", "cannot step past t = %g s", instance.terminateAt);
        return fmi2Discard;
    }
    instance.time = t + h;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    // Any other status kind is discarded, with *value left untouched.
    if (s != fmi2Terminated) return fmi2Discard;
    *value = of(c)->terminated ? fmi2True : fmi2False;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    // After a discarded step this is the time it reached, 0.55 in the default case, not the step's
    // start.
    if (s != fmi2LastSuccessfulTime) return fmi2Discard;
    *value = of(c)->time;
    return fmi2OK;
}
