// A Model Exchange FMU with a state event: a ball dropped from h0 that
// bounces when its height, the one event indicator, crosses zero (v becomes
// -e·v there) and comes to rest once it bounces slower than vMin.
// stopAfterImpacts > 0 asks to terminate at that impact; from stallAt on, it
// asks for a time event one rounding ahead every time, so that time never advances.
// As some exporters' FMUs do, it resets its parameters in fmi2SetupExperiment:
// only values set after that call count.
//   Real: h 0, der(h) 1, v 2, der(v) 3, g 4, e 5, h0 6, vMin 7, lastImpact 8, stallAt 9
//   Integer: impacts 0, stopAfterImpacts 1
#include <cmath>
#include <new>

#include "fmi2/fmi2.h"

namespace {

// Placed in memory from the importer's allocateMemory and released without a destructor call, so
// members must not own resources.
struct Instance {
    fmi2CallbackFunctions callbacks;
    double time = 0;
    double h = 1, v = 0;
    // A negative lastImpact means no bounce has happened yet, and a negative stallAt turns the
    // time events off.
    double g = 9.81, e = 0.7, h0 = 1, vMin = 0.1, lastImpact = -1, stallAt = -1;
    int impacts = 0, stopAfterImpacts = 0;
    bool resting = false;
};

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

// The value reference is the index into the table. The null entries at 1 and 3 are derivatives,
// which have no storage and are worked out in fmi2GetReal; references from 10 up give null too.
double* real(Instance& b, fmi2ValueReference vr) {
    double* values[] = {&b.h, nullptr, &b.v, nullptr, &b.g, &b.e, &b.h0, &b.vMin, &b.lastImpact, &b.stallAt};
    return vr < 10 ? values[vr] : nullptr;
}

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String, fmi2Type type, fmi2String, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (type != fmi2ModelExchange || functions == nullptr) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    // Placement new runs the member initializers, so defaults such as g = 9.81 are in place before
    // the importer sets anything.
    Instance* instance = new (memory) Instance;
    instance->callbacks = *functions;
    return instance;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    if (c != nullptr) of(c)->callbacks.freeMemory(c);
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean,
                                          fmi2Real) {
    Instance& b = *of(c);
    // A fresh Instance supplies the defaults, so their values are written only in the struct.
    const Instance defaults{};
    b.g = defaults.g, b.e = defaults.e, b.h0 = defaults.h0, b.vMin = defaults.vMin, b.stallAt = defaults.stallAt;
    b.stopAfterImpacts = defaults.stopAfterImpacts;
    b.time = startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component) { return fmi2OK; }
extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    // The start height is taken from h0 here, so an h0 set after this call no longer moves the
    // ball.
    of(c)->h = of(c)->h0;
    return fmi2OK;
}
extern "C" fmi2Status fmi2Terminate(fmi2Component) { return fmi2OK; }

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    for (size_t i = 0; i < n; ++i) {
        // Parameters 4 to 7 and 9 can be set; states, derivatives and lastImpact are refused.
        // Values ahead of a refused reference stay written.
        double* target = vr[i] >= 4 && vr[i] != 8 ? real(*of(c), vr[i]) : nullptr;
        if (target == nullptr) return fmi2Error;
        *target = value[i];
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                     const fmi2Integer value[]) {
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 1) return fmi2Error;
        of(c)->stopAfterImpacts = value[i];
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    Instance& b = *of(c);
    for (size_t i = 0; i < n; ++i) {
        // References 1 and 3 must be handled before real(), which returns null for them.
        if (vr[i] == 1)
            value[i] = b.resting ? 0 : b.v;
        else if (vr[i] == 3)
            value[i] = b.resting ? 0 : -b.g;
        else if (double* source = real(b, vr[i]))
            value[i] = *source;
        else
            return fmi2Error;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] == 0)
            value[i] = of(c)->impacts;
        else if (vr[i] == 1)
            value[i] = of(c)->stopAfterImpacts;
        else
            return fmi2Error;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterEventMode(fmi2Component) { return fmi2OK; }
extern "C" fmi2Status fmi2EnterContinuousTimeMode(fmi2Component) { return fmi2OK; }

extern "C" fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    Instance& b = *of(c);
    *info = fmi2EventInfo{};
    // Requiring v < 0 makes each impact count once: the bounce turns v upward, so a repeated call
    // in the same event changes nothing even if h is still slightly below zero.
    if (!b.resting && b.h <= 0 && b.v < 0) {
        ++b.impacts;
        b.lastImpact = b.time;
        b.v = -b.e * b.v;
        // With e = 0.7 and vMin = 0.1, an impact at -0.2 rebounds at 0.14 and goes on, while one
        // at -0.1 gives 0.07 and the ball rests. Setting h to 0 removes any overshoot.
        if (b.v < b.vMin) {
            b.resting = true;
            b.v = 0;
            b.h = 0;
        }
        // Tells the importer to read the states again, since v, and perhaps h, jumped.
        info->valuesOfContinuousStatesChanged = fmi2True;
        if (b.stopAfterImpacts > 0 && b.impacts >= b.stopAfterImpacts) info->terminateSimulation = fmi2True;
    }
    if (b.stallAt >= 0) {
        info->nextEventTimeDefined = fmi2True;
        // With stallAt = 0.5, a call at time 0.2 announces 0.5; from 0.5 on, each call announces
        // the next larger double.
        info->nextEventTime = b.time >= b.stallAt ? std::nextafter(b.time, INFINITY) : b.stallAt;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2CompletedIntegratorStep(fmi2Component, fmi2Boolean, fmi2Boolean* enterEventMode,
                                                  fmi2Boolean* terminateSimulation) {
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    // fmi2NewDiscreteStates stamps lastImpact and tests stallAt with this time, so it must be
    // current before an event is handled.
    of(c)->time = time;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    if (nx != 2) return fmi2Error;
    of(c)->h = x[0];
    of(c)->v = x[1];
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    if (nx != 2) return fmi2Error;
    x[0] = of(c)->h;
    x[1] = of(c)->v;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component, fmi2Real x[], size_t nx) {
    if (nx != 2) return fmi2Error;
    x[0] = 1;
    x[1] = 10;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t nx) {
    if (nx != 2) return fmi2Error;
    const Instance& b = *of(c);
    // At rest both derivatives are zero; otherwise gravity would pull the ball through the floor.
    dx[0] = b.resting ? 0 : b.v;
    dx[1] = b.resting ? 0 : -b.g;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t nz) {
    if (nz != 1) return fmi2Error;
    // A resting ball has h = 0, right on the threshold, so a constant 1 keeps the indicator from
    // crossing again.
    z[0] = of(c)->resting ? 1 : of(c)->h;
    return fmi2OK;
}
