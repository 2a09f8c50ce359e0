// The calls of what this FMU does not have: clocks, Scheduled Execution,
// structural parameters, per-element dependencies and partial derivatives. Every one is exported, as FMI 3.0 requires,
// and answers fmi3Error with a line saying why (while logging is on), which also leaves the instance in Terminated.
#include "fmi3/states.h"

// The calls below all end here. No CheckState comes first, so the answer is the same in every mode
// and for either interface, even where the instance is already in Terminated.
fmi3Status refuseUnsupported(fmi3Instance instance, const char* functionName, const char* why) {
    auto* comp = static_cast<Component*>(instance);
    // Without an instance there is no log to write to and no mode to change, so the error code is
    // the whole answer.
    if (comp == nullptr) return fmi3Error;
    FMU_LOG(comp, kStatusError, kLogError, "%s: %s", functionName, why);
    // kStatusError makes result() set StateTerminated before the code is returned. From Step Mode,
    // for example, a following fmi3DoStep no longer matches kDoStep (StateStepComplete alone),
    // while calls allowed in kAll, such as fmi3SetFMUState, still pass and can bring back a saved
    // mode.
    return result(comp, kStatusError);
}

namespace {

// One text for the ten clock calls. refuseUnsupported puts the function's name and a colon before
// it, so the text itself names no function.
constexpr const char* kNoClocks = "The FMU has no clocks.";

}  // namespace

// The parameters stay unnamed because none but the instance is used: a count of zero is refused
// like any other, and output arrays keep what the host had in them. The types must still follow
// the FMI 3.0 header, since C linkage gives the linker no parameter types to compare.
extern "C" fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Clock[]) {
    return refuseUnsupported(instance, "fmi3GetClock", kNoClocks);
}

extern "C" fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Clock[]) {
    return refuseUnsupported(instance, "fmi3SetClock", kNoClocks);
}

// The qualifiers are left unwritten too, so after the error the host has no interval information
// to read.
extern "C" fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                             fmi3IntervalQualifier[]) {
    return refuseUnsupported(instance, "fmi3GetIntervalDecimal", kNoClocks);
}

extern "C" fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                              fmi3UInt64[], fmi3IntervalQualifier[]) {
    return refuseUnsupported(instance, "fmi3GetIntervalFraction", kNoClocks);
}

extern "C" fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[]) {
    return refuseUnsupported(instance, "fmi3GetShiftDecimal", kNoClocks);
}

extern "C" fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                           fmi3UInt64[]) {
    return refuseUnsupported(instance, "fmi3GetShiftFraction", kNoClocks);
}

extern "C" fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                             const fmi3Float64[]) {
    return refuseUnsupported(instance, "fmi3SetIntervalDecimal", kNoClocks);
}

extern "C" fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                              const fmi3UInt64[], const fmi3UInt64[]) {
    return refuseUnsupported(instance, "fmi3SetIntervalFraction", kNoClocks);
}

extern "C" fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                          const fmi3Float64[]) {
    return refuseUnsupported(instance, "fmi3SetShiftDecimal", kNoClocks);
}

extern "C" fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                           const fmi3UInt64[], const fmi3UInt64[]) {
    return refuseUnsupported(instance, "fmi3SetShiftFraction", kNoClocks);
}

extern "C" fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference, fmi3Float64) {
    return refuseUnsupported(instance, "fmi3ActivateModelPartition", "The FMU does not support Scheduled Execution.");
}

// Even a call from Instantiated ends in Terminated, and fmi3EnterInitializationMode takes
// Instantiated alone, so a host that tries this first cannot go straight on to initialization.
extern "C" fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
    return refuseUnsupported(instance, "fmi3EnterConfigurationMode", "The FMU has no structural parameters.");
}

extern "C" fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
    return refuseUnsupported(instance, "fmi3ExitConfigurationMode", "The FMU has no structural parameters.");
}

// The count is not set, not even to zero, so a host must not size its dependency arrays from it
// after the error.
extern "C" fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t*) {
    return refuseUnsupported(instance, "fmi3GetNumberOfVariableDependencies",
                             "Function is not implemented (providesPerElementDependencies is false).");
}

extern "C" fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t[],
                                                  fmi3ValueReference[], size_t[], fmi3DependencyKind[], size_t) {
    return refuseUnsupported(instance, "fmi3GetVariableDependencies",
                             "Function is not implemented (providesPerElementDependencies is false).");
}

// There is no fallback to finite differences. Trying the call in mid-simulation costs the instance
// its mode, so a solver has to go by the model description's flag instead of probing.
extern "C" fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                                   const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                                   fmi3Float64[], size_t) {
    return refuseUnsupported(instance, "fmi3GetDirectionalDerivative", "Function is not implemented.");
}

extern "C" fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                               const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                               fmi3Float64[], size_t) {
    return refuseUnsupported(instance, "fmi3GetAdjointDerivative", "Function is not implemented.");
}
