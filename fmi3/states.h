// The FMI 3.0 state table: the allowed states of every guarded fmi3 call, in
// the standard's order, and the helpers every call of the face shares. The
// checking routine itself is the core's (core/guard.h). This FMU has no
// Configuration, Reconfiguration, Intermediate Update or Scheduled Execution
// states and no Event Mode in Co-Simulation (hasEventMode is false), so its
// states are Instantiated, Initialization Mode, Event Mode and
// Continuous-Time Mode (Model Exchange), Step Mode (StateStepComplete) and
// Terminated, where every fmi3Error leaves the instance.
//
// What the model description declares follows from this face (CONTRIBUTING,
// "The FMI 3.0 face"): needsCompletedIntegratorStep false (the call only runs
// the model's F2_meshpoint hook), hasEventMode, providesIntermediateUpdate,
// mightReturnEarlyFromDoStep and every provides…Derivatives false,
// canGetAndSetFMUState, canSerializeFMUState and
// canHandleVariableCommunicationStepSize true, maxOutputDerivativeOrder 1.
#ifndef FMU_FRAME_FMI3_STATES_H
#define FMU_FRAME_FMI3_STATES_H

#include <stdint.h>

#include "core/guard.h"
#include "fmi3/exports.h"

FMU_HIDDEN_BEGIN

namespace allowed3 {
constexpr int32_t kAll = StateInstantiated | StateInitializationMode | StateEventMode | StateContinuousTimeMode |
                         StateStepComplete | StateTerminated;
constexpr int32_t kSetDebugLogging = kAll;
constexpr int32_t kFreeInstance = kAll;
constexpr int32_t kEnterInitializationMode = StateInstantiated;
constexpr int32_t kExitInitializationMode = StateInitializationMode;
constexpr int32_t kEnterEventMode = StateContinuousTimeMode;  // Model Exchange only
constexpr int32_t kTerminate = StateEventMode | StateContinuousTimeMode | StateStepComplete;
constexpr int32_t kReset = kAll;
constexpr int32_t kGetValues = kAll;  // in Instantiated: the start values as they stand
// Continuous-Time Mode takes continuous values only: Float32 and Float64.
constexpr int32_t kSetFloat =
    StateInstantiated | StateInitializationMode | StateEventMode | StateContinuousTimeMode | StateStepComplete;
constexpr int32_t kSetOther = StateInstantiated | StateInitializationMode | StateEventMode | StateStepComplete;
constexpr int32_t kFMUState = kAll;
constexpr int32_t kEvaluateDiscreteStates = StateEventMode;
constexpr int32_t kUpdateDiscreteStates = StateEventMode;              // Model Exchange only
constexpr int32_t kEnterContinuousTimeMode = StateEventMode;           // Model Exchange only
constexpr int32_t kCompletedIntegratorStep = StateContinuousTimeMode;  // Model Exchange only
constexpr int32_t kSetTime = StateContinuousTimeMode;                  // Model Exchange only
constexpr int32_t kSetContinuousStates = StateContinuousTimeMode;      // Model Exchange only
constexpr int32_t kGetStateVectors =
    StateInitializationMode | StateEventMode | StateContinuousTimeMode | StateTerminated;  // Model Exchange only
constexpr int32_t kGetNominals = kGetStateVectors;                                         // Model Exchange only
constexpr int32_t kGetNumbers = StateInstantiated | StateEventMode;                        // Model Exchange only
constexpr int32_t kEnterStepMode = StateEventMode;                                         // Co-Simulation only
constexpr int32_t kGetOutputDerivatives = StateStepComplete | StateTerminated;             // Co-Simulation only
constexpr int32_t kDoStep = StateStepComplete;                                             // Co-Simulation only
}  // namespace allowed3

// The model description's maxOutputDerivativeOrder: the step estimates first
// derivatives only.
constexpr int32_t kMaxOutputDerivativeOrder = 1;

// The allowed states of a call of one interface: none for an instance of the
// other.
inline int32_t forType(const Component* comp, int32_t fmuType, int32_t states) {
    return comp != nullptr && comp->fmuType == fmuType ? states : 0;
}

// The core's result as the host sees it; an fmi3Error leaves the instance in
// Terminated, whichever check or step gave it.
inline fmi3Status result(Component* comp, FmuStatus status) {
    if (status >= kStatusError && comp != nullptr) comp->state = StateTerminated;
    return static_cast<fmi3Status>(status);
}

// Refuses a call this FMU does not support, with its error.
[[gnu::cold]] fmi3Status refuseUnsupported(fmi3Instance instance, const char* functionName, const char* why);

FMU_HIDDEN_END

#endif
