// The call guard, the argument checks, the category filter and the log macros,
// shared by both faces; each face passes its own call names and allowed sets.
// Checks return 0 to pass and 1 to refuse; a refusal has already written its
// message and moved the instance to its face's error state (errorState).
#ifndef FMU_FRAME_CORE_GUARD_H
#define FMU_FRAME_CORE_GUARD_H

#include <stdint.h>

#include "core/component.h"

FMU_HIDDEN_BEGIN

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
[[gnu::cold]] int refuseReference(Component* comp, const char* functionName, uint32_t vr);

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

inline int CheckReference(Component* comp, const char* functionName, uint32_t vr, uint32_t count) {
    if (FMU_LIKELY(vr < count)) return 0;
    return refuseReference(comp, functionName, vr);
}

// Never called: lets the compiler check every log format against its arguments.
[[gnu::format(printf, 1, 2)]] inline void checkLogFormat(const char*, ...) {}

// FMI 3.0's form of the sink: formats into a fixed buffer and writes the text.
// The macros below call it only while logging is on: FMI 3.0 calls no logger
// at all otherwise, errors included.
[[gnu::format(printf, 5, 6)]] void writeLogText(const Component* comp, void* environment, int32_t status,
                                                int32_t category, const char* format, ...);

// Writes one message through the instance's sink with a fixed format: FMI
// 2.0's host formats it, FMI 3.0's gets the formatted text. Arguments are
// evaluated only when the message is written.
#define FMU_LOG_TO(comp, environment, status, category, ...)                                         \
    do {                                                                                             \
        if (false) checkLogFormat(__VA_ARGS__);                                                      \
        if ((comp)->log.printf != nullptr) {                                                         \
            (comp)->log.printf((environment), (comp)->instanceName, static_cast<fmi2Status>(status), \
                               logCategoriesNames[(category)], __VA_ARGS__);                         \
        } else if ((comp)->log.text != nullptr && (comp)->loggingOn) {                               \
            writeLogText((comp), (environment), (status), (category), __VA_ARGS__);                  \
        }                                                                                            \
    } while (0)
#define FMU_LOG(comp, status, category, ...) FMU_LOG_TO(comp, (comp)->log.environment, status, category, __VA_ARGS__)

// The same, written only when the category is enabled for the instance.
#define FMU_LOG_IF(comp, category, status, ...)                                                 \
    do {                                                                                        \
        if (isCategoryLogged((comp), (category))) FMU_LOG(comp, status, category, __VA_ARGS__); \
    } while (0)

// Both SetDebugLogging calls: switches the named categories (all of them when
// none is named) and warns about each unknown name, whatever the categories.
FmuStatus setDebugLogging(Component* comp, const char* functionName, int32_t allowedStates, int32_t loggingOn,
                          size_t nCategories, const char* const categories[]);

FMU_HIDDEN_END

#endif
