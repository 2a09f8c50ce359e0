// Call counters of the test models live in integer variables that a host may
// set to anything, so they wrap instead of overflowing.
#ifndef FMU_TESTS_MODELS_COUNTER_H
#define FMU_TESTS_MODELS_COUNTER_H

#include <stdint.h>

#include "core/export.h"

FMU_HIDDEN_BEGIN

inline void countCall(int32_t& counter) { counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u); }

FMU_HIDDEN_END

#endif
