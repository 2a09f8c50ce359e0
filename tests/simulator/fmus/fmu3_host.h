// What the hand-written FMI 3.0 test FMUs share: what an instance keeps of its
// host, and how a call is refused: one log line saying why (where logging is
// on), fmi3Error, and the instance Terminated.
#ifndef FMU_TESTS_SIMULATOR_FMUS_FMU3_HOST_H
#define FMU_TESTS_SIMULATOR_FMUS_FMU3_HOST_H

#include <cstdint>
#include <cstdio>

#include "fmi3.h"

namespace fmu3host {

struct Host {
    fmi3InstanceEnvironment environment = nullptr;
    fmi3LogMessageCallback logger = nullptr;
    bool loggingOn = false;
};

inline void log(const Host& host, const char* message) {
    if (host.loggingOn && host.logger != nullptr) host.logger(host.environment, fmi3Error, "logStatusError", message);
}

// Logs "call: why" and sets `mode` to `terminated`.
inline fmi3Status fail(const Host& host, int32_t& mode, int32_t terminated, const char* call, const char* why) {
    char message[512];
    std::snprintf(message, sizeof message, "%s: %s", call, why);
    log(host, message);
    mode = terminated;
    return fmi3Error;
}

// Whether `call` may be made now: in one of `modes` (bit m for the mode m,
// named modeNames[m]), and for the interface it belongs to (`interface` -1
// for both; the instance's is `own`). Else the call fails.
inline bool allowed(const Host& host, int32_t& mode, int32_t terminated, const char* const modeNames[], int32_t own,
                    const char* call, unsigned modes, int interface) {
    if (interface >= 0 && own != interface) {
        fail(host, mode, terminated, call, "not a function of this instance's interface");
        return false;
    }
    if (((1u << mode) & modes) == 0) {
        char why[128];
        std::snprintf(why, sizeof why, "not allowed in %s", modeNames[mode]);
        fail(host, mode, terminated, call, why);
        return false;
    }
    return true;
}

}  // namespace fmu3host

#endif
