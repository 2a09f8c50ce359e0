// Every FMI 2.0 function as a weak refusal, so that a test FMU defines only
// the calls it serves and still exports all of them, as importers require
// (version.cpp answers the two identity calls).
#include <type_traits>

#include "fmi2/fmi2.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

template <typename T>
T refusal() {
    if constexpr (std::is_same_v<T, fmi2Status>)
        return fmi2Error;
    else if constexpr (!std::is_void_v<T>)
        return T{};
}

}  // namespace

#define TEST_FMU_STUB(name, result, params) \
    extern "C" __attribute__((weak)) result name params { return refusal<result>(); }
FMI2_FUNCTIONS(TEST_FMU_STUB)
#undef TEST_FMU_STUB
