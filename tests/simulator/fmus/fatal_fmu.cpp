// A co-simulation FMU whose step past failAt fails with fmi2Fatal (or, with
// failWith 3, fmi2Error), and which reports on stderr every call an importer
// may no longer make after that. With failWith 9 the step past failAt kills
// its own process instead, as a crash of the FMU or of a node would; with
// failWith 8 no step fails and each takes 25 ms, for a run of known length.
//   y (vr 0, output) = time; failAt (Real vr 1); failWith (Integer vr 0)
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "fmi2/fmi2.h"

namespace {

constexpr fmi2Integer kDies = 9;
constexpr fmi2Integer kSlow = 8;

struct Instance {
    fmi2CallbackFunctions callbacks;
    double time = 0;
    double failAt = 0.35;
    fmi2Status failWith = fmi2Fatal;
};

// Set when a step failed; after fmi2Fatal the library keeps the instance
// reachable, since an importer must not free it.
fmi2Status broken = fmi2OK;
Instance* live = nullptr;

Instance* of(fmi2Component c) { return static_cast<Instance*>(c); }

void check(const char* call) {
    if (broken == fmi2Fatal ||
        (broken == fmi2Error && std::strcmp(call, "fmi2FreeInstance") != 0 && std::strcmp(call, "fmi2Reset") != 0))
        std::fprintf(stderr, "testFatal: %s called after %s\n", call, broken == fmi2Fatal ? "fmi2Fatal" : "fmi2Error");
}

}  // namespace

extern "C" fmi2Component fmi2Instantiate(fmi2String, fmi2Type type, fmi2String, fmi2String,
                                         const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    if (type != fmi2CoSimulation || functions == nullptr) return nullptr;
    void* memory = functions->allocateMemory(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    live = new (memory) Instance;
    live->callbacks = *functions;
    return live;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    check("fmi2FreeInstance");
    if (c == nullptr) return;
    of(c)->callbacks.freeMemory(c);
    live = nullptr;
}

extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean,
                                          fmi2Real) {
    check("fmi2SetupExperiment");
    of(c)->time = startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component) {
    check("fmi2EnterInitializationMode");
    return fmi2OK;
}
extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component) {
    check("fmi2ExitInitializationMode");
    return fmi2OK;
}
extern "C" fmi2Status fmi2Terminate(fmi2Component) {
    check("fmi2Terminate");
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    check("fmi2SetReal");
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 1) return fmi2Error;
        of(c)->failAt = value[i];
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                     const fmi2Integer value[]) {
    check("fmi2SetInteger");
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 0 || (value[i] != fmi2Error && value[i] != fmi2Fatal && value[i] != kDies && value[i] != kSlow))
            return fmi2Error;
        of(c)->failWith = static_cast<fmi2Status>(value[i]);
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    check("fmi2GetReal");
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] != 0) return fmi2Error;
        value[i] = of(c)->time;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean) {
    check("fmi2DoStep");
    Instance& instance = *of(c);
    if (instance.failWith == kSlow) ::usleep(25000);
    if (t + h > instance.failAt && instance.failWith != kSlow) {
        if (instance.failWith == kDies) std::raise(SIGKILL);
        broken = instance.failWith;
        instance.callbacks.logger(instance.callbacks.componentEnvironment, "testFatal", broken,
                                  broken == fmi2Fatal ? "logStatusFatal" : "logStatusError",
                                  "the model broke down at t = %g s", t);
        return broken;
    }
    instance.time = t + h;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetBooleanStatus(fmi2Component, const fmi2StatusKind, fmi2Boolean*) {
    check("fmi2GetBooleanStatus");
    return fmi2Discard;
}
