// Our FMI 3.0 declarations against the standard's headers: compiling this file
// is the test. Every function of FMI3_FUNCTIONS must have the standard's type
// exactly, with our types mapped to the standard's; each of our names must be
// one of the standard's and all 75 must be there; the enumerations must have
// the standard's values and every type its size and alignment.
//
// Built only by the test (-fsyntax-only), with the standard's headers on the
// include path; the library never sees them.
#include <fmi3Functions.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ours {
#include "fmi3/fmi3.h"
}

namespace {

// Std<T>: our type written with the standard's types. Our enumerations are
// types of their own; everything else is a typedef of the same built-in type
// and stays as it is.
template <class T>
struct Std {
    using type = T;
};
template <class T>
using StdT = typename Std<T>::type;
template <>
struct Std<ours::fmi3Status> {
    using type = ::fmi3Status;
};
template <>
struct Std<ours::fmi3DependencyKind> {
    using type = ::fmi3DependencyKind;
};
template <>
struct Std<ours::fmi3IntervalQualifier> {
    using type = ::fmi3IntervalQualifier;
};
template <class T>
struct Std<const T> {
    using type = const StdT<T>;
};
template <class T>
struct Std<T*> {
    using type = StdT<T>*;
};
template <class R, class... A>
struct Std<R(A...)> {
    using type = StdT<R>(StdT<A>...);
};

// Each name once: a second one would be a second enumerator of that name.
enum class OurNames {
#define FMI3_ENUMERATOR(name, result, params) name##_,
    FMI3_FUNCTIONS(FMI3_ENUMERATOR)
#undef FMI3_ENUMERATOR
};

// ::name##TYPE names the standard's function type: a name that is not the
// standard's does not compile. Our type, mapped, must be it, and so must the
// list's text read with the standard's types.
#define FMI3_SAME_SIGNATURE(name, result, params)                            \
    static_assert(std::is_same<StdT<ours::name##TYPE>, ::name##TYPE>::value, \
                  #name " has a signature other than the standard's");       \
    static_assert(std::is_same<result params, ::name##TYPE>::value, #name    \
                  " is listed with a signature "                             \
                  "other than the standard's");
FMI3_FUNCTIONS(FMI3_SAME_SIGNATURE)
#undef FMI3_SAME_SIGNATURE

#define FMI3_COUNT(name, result, params) +1
static_assert(0 FMI3_FUNCTIONS(FMI3_COUNT) == 75, "FMI3_FUNCTIONS lists the standard's 75 functions");
#undef FMI3_COUNT

template <class Ours, class Theirs>
constexpr bool sameLayout() {
    return sizeof(Ours) == sizeof(Theirs) && alignof(Ours) == alignof(Theirs);
}
#define FMI3_SAME_TYPE(type) \
    static_assert(std::is_same<StdT<ours::type>, ::type>::value, #type " is not the standard's type");
FMI3_SAME_TYPE(fmi3Instance)
FMI3_SAME_TYPE(fmi3InstanceEnvironment)
FMI3_SAME_TYPE(fmi3FMUState)
FMI3_SAME_TYPE(fmi3ValueReference)
FMI3_SAME_TYPE(fmi3Float32)
FMI3_SAME_TYPE(fmi3Float64)
FMI3_SAME_TYPE(fmi3Int8)
FMI3_SAME_TYPE(fmi3UInt8)
FMI3_SAME_TYPE(fmi3Int16)
FMI3_SAME_TYPE(fmi3UInt16)
FMI3_SAME_TYPE(fmi3Int32)
FMI3_SAME_TYPE(fmi3UInt32)
FMI3_SAME_TYPE(fmi3Int64)
FMI3_SAME_TYPE(fmi3UInt64)
FMI3_SAME_TYPE(fmi3Boolean)
FMI3_SAME_TYPE(fmi3Char)
FMI3_SAME_TYPE(fmi3String)
FMI3_SAME_TYPE(fmi3Byte)
FMI3_SAME_TYPE(fmi3Binary)
FMI3_SAME_TYPE(fmi3Clock)
FMI3_SAME_TYPE(fmi3LogMessageCallback)
FMI3_SAME_TYPE(fmi3ClockUpdateCallback)
FMI3_SAME_TYPE(fmi3IntermediateUpdateCallback)
FMI3_SAME_TYPE(fmi3LockPreemptionCallback)
FMI3_SAME_TYPE(fmi3UnlockPreemptionCallback)
#undef FMI3_SAME_TYPE

// The enumerations travel as their values: same size, same numbers.
static_assert(sameLayout<ours::fmi3Status, ::fmi3Status>(), "fmi3Status differs in size");
static_assert(sameLayout<ours::fmi3DependencyKind, ::fmi3DependencyKind>(), "fmi3DependencyKind differs in size");
static_assert(sameLayout<ours::fmi3IntervalQualifier, ::fmi3IntervalQualifier>(),
              "fmi3IntervalQualifier differs in size");
#define FMI3_SAME_VALUE(name) \
    static_assert(static_cast<int>(ours::name) == static_cast<int>(::name), #name " has another value");
FMI3_SAME_VALUE(fmi3OK)
FMI3_SAME_VALUE(fmi3Warning)
FMI3_SAME_VALUE(fmi3Discard)
FMI3_SAME_VALUE(fmi3Error)
FMI3_SAME_VALUE(fmi3Fatal)
FMI3_SAME_VALUE(fmi3Independent)
FMI3_SAME_VALUE(fmi3Constant)
FMI3_SAME_VALUE(fmi3Fixed)
FMI3_SAME_VALUE(fmi3Tunable)
FMI3_SAME_VALUE(fmi3Discrete)
FMI3_SAME_VALUE(fmi3Dependent)
FMI3_SAME_VALUE(fmi3IntervalNotYetKnown)
FMI3_SAME_VALUE(fmi3IntervalUnchanged)
FMI3_SAME_VALUE(fmi3IntervalChanged)
#undef FMI3_SAME_VALUE
static_assert(sizeof(ours::fmi3Boolean) == 1 && sizeof(ours::fmi3Clock) == 1, "one byte per Boolean and clock");

}  // namespace
