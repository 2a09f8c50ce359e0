// Where an instance's messages go, and the core's status codes. The sink has
// one form per FMI version, filled by its face: FMI 2.0's printf-style logger,
// to which format and arguments go straight through (its type is the host's,
// so no call goes through a converted pointer), or FMI 3.0's logger of
// finished text, formatted here into a fixed buffer. A sink with neither
// writes nothing: FMI 3.0 with loggingOn false.
#ifndef FMU_FRAME_CORE_LOG_SINK_H
#define FMU_FRAME_CORE_LOG_SINK_H

#include <stdint.h>

#include "fmi2/fmi2.h"
#include "fmi3/fmi3.h"

FMU_HIDDEN_BEGIN

// The results of the core's routines; both versions' status codes have the
// same values, so each face converts them with a cast.
enum FmuStatus : int32_t { kStatusOK = 0, kStatusWarning = 1, kStatusDiscard = 2, kStatusError = 3, kStatusFatal = 4 };

struct LogSink {
    fmi2CallbackLogger printf;    // FMI 2.0: the host's logger
    fmi3LogMessageCallback text;  // FMI 3.0: the host's, NULL when logging is off
    void* environment;            // handed back as the logger's first argument
};

// The longest text an FMI 3.0 message keeps, its terminator included; longer
// ones are cut.
constexpr int kLogTextCapacity = 1024;

FMU_HIDDEN_END

#endif
