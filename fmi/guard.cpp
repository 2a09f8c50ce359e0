// The call guard, the argument checks and fmi2SetDebugLogging.
#include "fmi/guard.h"

#include <string.h>

// Holds the failing half of the call guard and the call that selects log categories. The inline
// checks in fmi/guard.h come here only on a failure; each refusal sets StateError, writes one
// error that no category can switch off, and returns 1 so that the caller gives up. The names
// share their index with LogCategory and with an instance's logCategories, so all three must keep
// one order.
const char* const logCategoriesNames[3] = {"logAll", "logError", "logFmiCall"};

int refuseCall(Component* comp, const char* functionName) {
    comp->state = StateError;
    FMU_LOG(comp, fmi2Error, kLogError, "%s: Illegal call sequence.", functionName);
    return 1;
}

int refuseSize(Component* comp, const char* functionName, const char* argumentName, uint32_t given, uint32_t expected) {
    comp->state = StateError;
    FMU_LOG(comp, fmi2Error, kLogError, "%s: Invalid argument %s = %d. Expected %d.", functionName, argumentName,
            static_cast<int>(given), static_cast<int>(expected));
    return 1;
}

int refusePointer(Component* comp, const char* functionName, const char* argumentName) {
    comp->state = StateError;
    FMU_LOG(comp, fmi2Error, kLogError, "%s: Input pointer argument %s is NULL. Mocing to Error state.", functionName,
            argumentName);
    return 1;
}

int refuseReference(Component* comp, const char* functionName, fmi2ValueReference vr) {
    FMU_LOG(comp, fmi2Error, kLogError, "%s: Illegal value reference %u.", functionName, vr);
    comp->state = StateError;
    return 1;
}

extern "C" fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                          const fmi2String categories[]) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SetDebugLogging", allowed::kSetDebugLogging)) return fmi2Error;
    if (nCategories > 0 && CheckPointer(comp, "fmi2SetDebugLogging", "categories[]", categories)) return fmi2Error;
    // Stored apart from the flags: reset_comp later copies it into every category, which drops a
    // selection made here by name.
    comp->loggingOn = loggingOn;
    // Filtered by the flags as they were before this call, since they change only below.
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2SetDebugLogging");
    // Start from none, so a category left out of the list is off: loggingOn true with only
    // "logError" ends as 0, 1, 0.
    for (auto& flag : comp->logCategories) flag = fmi2False;
    if (nCategories == 0) {
        for (auto& flag : comp->logCategories) flag = loggingOn;
        return fmi2OK;
    }
    for (size_t i = 0; i < nCategories; ++i) {
        const char* name = categories[i];
        bool matched = false;
        // A null name skips the comparison and ends in the warning below.
        for (int k = 0; k < 3 && name != nullptr && !matched; ++k) {
            if (strcmp(name, logCategoriesNames[k]) == 0) {
                comp->logCategories[k] = loggingOn;
                matched = true;
            }
        }
        if (!matched) {
            // Always written, with the environment captured at instantiation.
            comp->functions->logger(comp->componentEnvironment, comp->instanceName, fmi2Warning,
                                    logCategoriesNames[kLogError], "logging category '%s' is not supported.",
                                    name != nullptr ? name : "NULL");
        }
    }
    return fmi2OK;
}
