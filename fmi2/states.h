// The FMI 2.0 state table: the allowed states of every guarded fmi2 call, in
// one place. The checking routine itself is the core's (core/guard.h).
#ifndef FMU_FRAME_FMI2_STATES_H
#define FMU_FRAME_FMI2_STATES_H

#include <stdint.h>

#include "core/component.h"

// Each constant is a bit mask, the OR of the states in which one call or one group of calls may
// run. An entry point hands its mask to the state check together with the instance and its own
// name before it uses the other arguments, and a state outside the mask ends the call with an
// error. Some masks are defined as another mask, so editing that one also changes every call that
// shares it.
FMU_HIDDEN_BEGIN

namespace allowed {
constexpr int32_t kSetDebugLogging = 0x7FE;
// StateStepInProgress is left out, so an instance cannot be freed while a step is running. kReset
// and kFMUstate take this value over.
constexpr int32_t kFreeInstance = StateInstantiated | StateInitializationMode | StateEventMode |
                                  StateContinuousTimeMode | StateStepComplete | StateStepFailed | StateStepCanceled |
                                  StateTerminated | StateError;
constexpr int32_t kReset = kFreeInstance;
constexpr int32_t kSetupExperiment = StateInstantiated;
constexpr int32_t kEnterInitializationMode = StateInstantiated;
constexpr int32_t kExitInitializationMode = StateInitializationMode;
constexpr int32_t kTerminate = StateEventMode | StateContinuousTimeMode | StateStepComplete | StateStepFailed;
constexpr int32_t kGetVariables = StateInitializationMode | StateEventMode | StateContinuousTimeMode |
                                  StateStepComplete | StateStepFailed | StateStepCanceled | StateTerminated |
                                  StateError;
// Reals may also be set in Continuous-Time Mode; kSetOther, used for integers, booleans and
// strings, leaves that mode out.
constexpr int32_t kSetReal =
    StateInstantiated | StateInitializationMode | StateEventMode | StateContinuousTimeMode | StateStepComplete;
constexpr int32_t kSetOther = StateInstantiated | StateInitializationMode | StateEventMode | StateStepComplete;
constexpr int32_t kFMUstate = kFreeInstance;
constexpr int32_t kEnterEventMode = StateEventMode | StateContinuousTimeMode;
constexpr int32_t kNewDiscreteStates = StateEventMode;
constexpr int32_t kEnterContinuousTimeMode = StateEventMode;
constexpr int32_t kCompletedIntegratorStep = StateContinuousTimeMode;
constexpr int32_t kSetContinuousStates = StateContinuousTimeMode;
constexpr int32_t kSetTime = StateEventMode | StateContinuousTimeMode;
constexpr int32_t kGetDerivatives =
    StateInitializationMode | StateEventMode | StateContinuousTimeMode | StateTerminated | StateError;
constexpr int32_t kGetEventIndicators = kGetDerivatives;
constexpr int32_t kGetContinuousStates = kGetDerivatives;
// Unlike kGetDerivatives, this admits StateInstantiated and leaves out StateInitializationMode.
constexpr int32_t kGetNominals =
    StateInstantiated | StateEventMode | StateContinuousTimeMode | StateTerminated | StateError;
constexpr int32_t kSetRealInputDerivatives = StateInstantiated | StateInitializationMode | StateStepComplete;
constexpr int32_t kGetRealOutputDerivatives =
    StateStepComplete | StateStepFailed | StateStepCanceled | StateTerminated | StateError;
constexpr int32_t kDoStep = StateStepComplete;
constexpr int32_t kStatus = StateStepComplete | StateStepInProgress | StateStepFailed | StateTerminated;
}  // namespace allowed

FMU_HIDDEN_END

#endif
