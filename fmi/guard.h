// The call guard, the argument checks, the category filter and the log macros.
// Checks return 0 to pass and 1 to refuse; a refusal has already written its
// message and moved the instance to StateError.
#ifndef FMU_FRAME_FMI_GUARD_H
#define FMU_FRAME_FMI_GUARD_H

#include <stdint.h>

#include "fmi/component.h"

FMU_HIDDEN_BEGIN

// Allowed states of every guarded call, in one place.
namespace allowed {
constexpr int32_t kSetDebugLogging = 0x7FE;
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
constexpr int32_t kGetNominals =
    StateInstantiated | StateEventMode | StateContinuousTimeMode | StateTerminated | StateError;
constexpr int32_t kSetRealInputDerivatives = StateInstantiated | StateInitializationMode | StateStepComplete;
constexpr int32_t kGetRealOutputDerivatives =
    StateStepComplete | StateStepFailed | StateStepCanceled | StateTerminated | StateError;
constexpr int32_t kDoStep = StateStepComplete;
constexpr int32_t kStatus = StateStepComplete | StateStepInProgress | StateStepFailed | StateTerminated;
}  // namespace allowed

enum LogCategory : int32_t { kLogAll = 0, kLogError = 1, kLogFmiCall = 2 };
extern const char* const logCategoriesNames[3];

inline int isCategoryLogged(const Component* comp, int32_t k) {
    if (k > 2) return 0;
    return (comp->logCategories[k] || comp->logCategories[kLogAll]) ? 1 : 0;
}

// The refusals are out of line and cold: a passing check stays a test and a
// branch, and the calls keep their registers free for the work.
[[gnu::cold]] int refuseCall(Component* comp, const char* functionName);
[[gnu::cold]] int refuseSize(Component* comp, const char* functionName, const char* argumentName, uint32_t given,
                             uint32_t expected);
[[gnu::cold]] int refusePointer(Component* comp, const char* functionName, const char* argumentName);
[[gnu::cold]] int refuseReference(Component* comp, const char* functionName, fmi2ValueReference vr);

inline int CheckState(Component* comp, const char* functionName, int32_t allowedStates) {
    if (comp == nullptr) return 1;
    if (FMU_LIKELY(comp->state & allowedStates)) return 0;
    return refuseCall(comp, functionName);
}

inline int CheckSize(Component* comp, const char* functionName, const char* argumentName, uint32_t given,
                     uint32_t expected) {
    if (FMU_LIKELY(given == expected)) return 0;
    return refuseSize(comp, functionName, argumentName, given, expected);
}

inline int CheckPointer(Component* comp, const char* functionName, const char* argumentName, const void* pointer) {
    if (FMU_LIKELY(pointer != nullptr)) return 0;
    return refusePointer(comp, functionName, argumentName);
}

inline int CheckReference(Component* comp, const char* functionName, fmi2ValueReference vr, uint32_t count) {
    if (FMU_LIKELY(vr < count)) return 0;
    return refuseReference(comp, functionName, vr);
}

// Never called: lets the compiler check every log format against its arguments.
[[gnu::format(printf, 1, 2)]] inline void checkLogFormat(const char*, ...) {}

// Writes one message through the host's logger with a fixed format; the host
// formats it. Arguments are evaluated only when the message is written.
#define FMU_LOG(comp, status, category, ...)                                                               \
    do {                                                                                                   \
        if (false) checkLogFormat(__VA_ARGS__);                                                            \
        (comp)->functions->logger((comp)->functions->componentEnvironment, (comp)->instanceName, (status), \
                                  logCategoriesNames[(category)], __VA_ARGS__);                            \
    } while (0)

// The same, written only when the category is enabled for the instance.
#define FMU_LOG_IF(comp, category, status, ...)                                                 \
    do {                                                                                        \
        if (isCategoryLogged((comp), (category))) FMU_LOG(comp, status, category, __VA_ARGS__); \
    } while (0)

FMU_HIDDEN_END

#endif
