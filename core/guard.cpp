// The call guard, the argument checks, the sink's FMI 3.0 form and the
// category switch behind both SetDebugLogging calls.
#include "core/guard.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Indexed by LogCategory, so the order must match that enum; setDebugLogging also uses the index
// to pick the flag in logCategories.
const char* const logCategoriesNames[3] = {"logAll", "logError", "logFmiCall"};

// Calls log.text without testing it: FMU_LOG_TO has already done so. The category must be 0 to 2.
void writeLogText(const Component* comp, void* environment, int32_t status, int32_t category, const char* format, ...) {
    char text[kLogTextCapacity];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative length is a formatting failure, so an empty message goes out; a length of 1024 or
    // more means the text was cut to 1023 characters.
    if (length < 0) text[0] = '\0';
    comp->log.text(environment, static_cast<fmi3Status>(status), logCategoriesNames[category], text);
}

int refuseCall(Component* comp, const char* functionName) {
    comp->state = comp->errorState;
    FMU_LOG(comp, kStatusError, kLogError, "%s: Illegal call sequence.", functionName);
    return 1;
}

int refuseSize(Component* comp, const char* functionName, const char* argumentName, uint32_t given, uint32_t expected) {
    comp->state = comp->errorState;
    // Both counts print as signed: one that arrayCall clamped to UINT32_MAX shows as -1.
    FMU_LOG(comp, kStatusError, kLogError, "%s: Invalid argument %s = %d. Expected %d.", functionName, argumentName,
            static_cast<int>(given), static_cast<int>(expected));
    return 1;
}

int refusePointer(Component* comp, const char* functionName, const char* argumentName) {
    comp->state = comp->errorState;
    FMU_LOG(comp, kStatusError, kLogError, "%s: Input pointer argument %s is NULL. Mocing to Error state.",
            functionName, argumentName);
    return 1;
}

// Reached from CheckReference when vr >= count: with a count of 4, references 0 to 3 pass and 4 is
// refused.
int refuseReference(Component* comp, const char* functionName, uint32_t vr) {
    FMU_LOG(comp, kStatusError, kLogError, "%s: Illegal value reference %u.", functionName, vr);
    comp->state = comp->errorState;
    return 1;
}

FmuStatus setDebugLogging(Component* comp, const char* functionName, int32_t allowedStates, int32_t loggingOn,
                          size_t nCategories, const char* const categories[]) {
    // Must come first, as it also refuses a null comp.
    if (CheckState(comp, functionName, allowedStates)) return kStatusError;
    if (nCategories > 0 && CheckPointer(comp, functionName, "categories[]", categories)) return kStatusError;
    comp->loggingOn = loggingOn;
    // Filtered by the category flags of the previous call, which are cleared only afterwards, but
    // already under the new loggingOn.
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s", functionName);
    // Each call replaces the earlier selection: enabling logError, then logFmiCall, leaves only
    // logFmiCall on.
    for (auto& flag : comp->logCategories) flag = 0;
    if (nCategories == 0) {
        for (auto& flag : comp->logCategories) flag = loggingOn;
        return kStatusOK;
    }
    for (size_t i = 0; i < nCategories; ++i) {
        const char* name = categories[i];
        bool matched = false;
        // A null name skips the loop and ends in the warning below.
        for (int k = 0; k < 3 && name != nullptr && !matched; ++k) {
            if (strcmp(name, logCategoriesNames[k]) == 0) {
                comp->logCategories[k] = loggingOn;
                matched = true;
            }
        }
        if (!matched) {
            // Always written, with the environment captured at instantiation.
            FMU_LOG_TO(comp, comp->componentEnvironment, kStatusWarning, kLogError,
                       "logging category '%s' is not supported.", name != nullptr ? name : "NULL");
        }
    }
    // Unknown names only warn; the valid ones stay applied.
    return kStatusOK;
}
