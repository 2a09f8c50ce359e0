// testGain in FMI 3.0 (gain_model.h), co-simulation without Event Mode: a
// value read after an input was set in Step Mode, before the next
// fmi3DoStep, is refused, as FMI 3.0 forbids it; its state can be saved and
// restored. Every call it does not serve is refused by stubs3.cpp.
#include <cstring>
#include <new>

#include "fmi3_exports.h"
#include "fmu3_host.h"
#include "gain_model.h"

namespace {

// Serves one gain::Values model to a host through FMI 3.0 calls that move an Instance from
// Instantiated through Initialization and Step to Terminated. Calls that depend on the mode first
// test it against a bit mask, and a refusal by fail also ends in Terminated, where values can
// still be read. Setting, reading and stepping share setBeforeStep, so after a set in Step Mode
// the host has to step, or restore a state, before it reads. The enumerators serve both as bit
// positions in the masks and as indexes into kModeNames.
enum Mode : int32_t { Instantiated, Initialization, Step, Terminated };
// Kept in the order of Mode, since fmu3host::allowed picks the name by the mode's number for its
// message.
const char* const kModeNames[] = {"Instantiated", "Initialization Mode", "Step Mode", "Terminated"};

struct Instance {
    fmu3host::Host host;
    gain::Values values;
    // An int32_t and not a Mode, because fmu3host::fail and fmu3host::allowed take it by int32_t
    // reference and write Terminated through it.
    int32_t mode = Instantiated;
    bool setBeforeStep = false;  // an input set at this communication point
};

Instance* of(fmi3Instance instance) { return static_cast<Instance*>(instance); }

fmi3Status fail(Instance& instance, const char* call, const char* why) {
    return fmu3host::fail(instance.host, instance.mode, Terminated, call, why);
}

// The final -1 switches off the interface check, so the 1 passed as the instance's own interface
// is not compared with anything.
bool allowed(Instance& instance, const char* call, unsigned modes) {
    return fmu3host::allowed(instance.host, instance.mode, Terminated, kModeNames, 1, call, modes, -1);
}

// Masks are joined with |: Instantiated, Initialization and Step give 1 | 2 | 4 = 7, which leaves
// out Terminated (8).
constexpr unsigned bit(Mode mode) { return 1u << mode; }

}  // namespace

void refuseUnsupported(fmi3Instance instance, const char* call) {
    if (instance != nullptr) fail(*of(instance), call, "not supported by this FMU");
}

extern "C" fmi3Instance fmi3InstantiateCoSimulation(fmi3String, fmi3String instantiationToken, fmi3String, fmi3Boolean,
                                                    fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean,
                                                    const fmi3ValueReference[], size_t,
                                                    fmi3InstanceEnvironment instanceEnvironment,
                                                    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
    // The null test has to come before strcmp. A refusal here logs nothing, as no Instance holds
    // the logger yet.
    if (eventModeUsed || instantiationToken == nullptr || std::strcmp(instantiationToken, "{test-gain3}") != 0)
        return nullptr;
    // With nothrow, a failed allocation gives NULL to the host instead of an exception crossing
    // the C interface.
    Instance* instance = new (std::nothrow) Instance;
    if (instance == nullptr) return nullptr;
    instance->host = {instanceEnvironment, logMessage, loggingOn};
    return instance;
}

extern "C" void fmi3FreeInstance(fmi3Instance instance) { delete of(instance); }

extern "C" fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64,
                                                  fmi3Float64 startTime, fmi3Boolean, fmi3Float64) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3EnterInitializationMode", bit(Instantiated))) return fmi3Error;
    self.values.time = startTime;
    self.mode = Initialization;
    return fmi3OK;
}

extern "C" fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3ExitInitializationMode", bit(Initialization))) return fmi3Error;
    self.mode = Step;
    return fmi3OK;
}

extern "C" fmi3Status fmi3Terminate(fmi3Instance instance) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3Terminate", bit(Step))) return fmi3Error;
    self.mode = Terminated;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, const fmi3Float64 values[], size_t nValues) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3SetFloat64", bit(Instantiated) | bit(Initialization) | bit(Step))) return fmi3Error;
    if (nValues != nValueReferences) return fail(self, "fmi3SetFloat64", "nValues is not the number of values");
    for (size_t i = 0; i < nValueReferences; ++i) {
        // In Step Mode only references 0 and 1 (u1, u2) yield a target. For references {0, 2}, u1
        // is already written when k1 is refused.
        double* target = gain::settable(self.values, valueReferences[i], self.mode == Step);
        if (target == nullptr) return fail(self, "fmi3SetFloat64", "not settable now");
        *target = values[i];
    }
    if (self.mode == Step) self.setBeforeStep = true;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, fmi3Float64 values[], size_t nValues) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3GetFloat64", bit(Initialization) | bit(Step) | bit(Terminated))) return fmi3Error;
    if (self.setBeforeStep)
        return fail(self, "fmi3GetFloat64", "a value read after fmi3SetFloat64 in Step Mode, before fmi3DoStep");
    if (nValues != nValueReferences) return fail(self, "fmi3GetFloat64", "nValues is not the number of values");
    for (size_t i = 0; i < nValueReferences; ++i)
        if (!gain::read(self.values, valueReferences[i], &values[i]))
            return fail(self, "fmi3GetFloat64", "no such variable");
    return fmi3OK;
}

extern "C" fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64, fmi3Float64 communicationStepSize, fmi3Boolean,
                                 fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                 fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
    Instance& self = *of(instance);
    if (!allowed(self, "fmi3DoStep", bit(Step))) return fmi3Error;
    // The step advances the instance's own time and ignores the host's communication point. With
    // u1 = 3, k1 = 2, c = 1 and u2 = 0 the sum is 7, so a step of 0.5 adds 3.5 to x.
    gain::step(self.values, communicationStepSize);
    self.setBeforeStep = false;
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = self.values.time;
    return fmi3OK;
}

// A state is the model's values and the mode they were saved in.
struct Saved {
    gain::Values values;
    int32_t mode;
};

extern "C" fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* state) {
    Instance& self = *of(instance);
    // A state the host passes in is overwritten in place, so it must be one that this function
    // allocated; only NULL leads to a new one.
    if (*state == nullptr) *state = new (std::nothrow) Saved;
    if (*state == nullptr) return fail(self, "fmi3GetFMUState", "out of memory");
    *static_cast<Saved*>(*state) = {self.values, self.mode};
    return fmi3OK;
}

// No mode is checked, so a state saved in Step Mode also brings a Terminated instance back to
// stepping.
extern "C" fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState state) {
    Instance& self = *of(instance);
    if (state == nullptr) return fail(self, "fmi3SetFMUState", "no state");
    self.values = static_cast<Saved*>(state)->values;
    self.mode = static_cast<Saved*>(state)->mode;
    // The saved inputs have replaced those set since the last step, so reads are allowed again.
    self.setBeforeStep = false;
    return fmi3OK;
}

extern "C" fmi3Status fmi3FreeFMUState(fmi3Instance, fmi3FMUState* state) {
    // The cast gives delete the type that was allocated, as fmi3FMUState is an untyped pointer; a
    // NULL state is simply ignored.
    delete static_cast<Saved*>(*state);
    *state = nullptr;
    return fmi3OK;
}
