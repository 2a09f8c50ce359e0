// Every FMI 3.0 function as a weak refusal, so that a test FMU defines only
// the calls it serves and still exports all 75, as importers require. The
// refusal goes through the model's refuseUnsupported, which logs it
// (version3.cpp answers fmi3GetVersion).
#include <type_traits>

#include "fmi3_exports.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

// The instance of the calls that take none (instantiation): the stubs' bodies
// name `instance`, which a parameter of that name hides everywhere else.
constexpr fmi3Instance instance = nullptr;

template <typename T>
T refusal(fmi3Instance of, const char* call) {
    refuseUnsupported(of, call);
    if constexpr (std::is_same_v<T, fmi3Status>)
        return fmi3Error;
    else if constexpr (!std::is_void_v<T>)
        return T{};
}

}  // namespace

#define TEST_FMU3_STUB(name, result, params) \
    extern "C" __attribute__((weak)) result name params { return refusal<result>(instance, #name); }
FMI3_FUNCTIONS(TEST_FMU3_STUB)
#undef TEST_FMU3_STUB
