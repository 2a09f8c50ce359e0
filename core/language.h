// What the FMU's sources need of the language and the compiler. They are
// C++14, the default of MSVC and of clang before 16, so that an importer
// builds them with its compiler as it comes; the rest of the project is C++20.
// Whatever C++14 lacks and the sources use is here, once.
#ifndef FMU_FRAME_CORE_LANGUAGE_H
#define FMU_FRAME_CORE_LANGUAGE_H

// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus is given.
#if defined(_MSVC_LANG)
#define FMU_CPLUSPLUS _MSVC_LANG
#else
#define FMU_CPLUSPLUS __cplusplus
#endif
#if FMU_CPLUSPLUS < 201402L
#error "The FMU's sources need C++14 or later: compile them with -std=c++14 (g++, clang++) or /std:c++14 (MSVC)."
#endif

#include <stdint.h>
#if !defined(__GNUC__) && !defined(__clang__)
#include <math.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <string.h>
#endif

#include "core/export.h"

// The branch a condition is expected to take, for the compiler's layout.
#if defined(__GNUC__) || defined(__clang__)
#define FMU_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define FMU_LIKELY(condition) (condition)
#endif

FMU_HIDDEN_BEGIN

// Whether x is neither infinite nor NaN. std::isfinite, like every inline
// function of namespace std, would come out of line in an unoptimized build
// with that namespace's default visibility, that is, exported.
#if defined(__GNUC__) || defined(__clang__)
inline bool isFiniteNumber(double x) { return __builtin_isfinite(x); }
#else
inline bool isFiniteNumber(double x) { return isfinite(x) != 0; }
#endif

// Relaxed atomic loads and stores of plain variables that other threads may
// read or write at the same time. C++14 has no std::atomic_ref, and the
// members of std::atomic would be exported as std::isfinite would.
#if defined(__GNUC__) || defined(__clang__)
inline void relaxedStore(double& target, double value) { __atomic_store(&target, &value, __ATOMIC_RELAXED); }
inline void relaxedStore(int32_t& target, int32_t value) { __atomic_store_n(&target, value, __ATOMIC_RELAXED); }
inline int32_t relaxedLoad(const int32_t& source) { return __atomic_load_n(&source, __ATOMIC_RELAXED); }
#elif defined(_MSC_VER)
inline void relaxedStore(double& target, double value) {
    __int64 bits;
    memcpy(&bits, &value, sizeof bits);
    __iso_volatile_store64(reinterpret_cast<volatile __int64*>(&target), bits);
}
inline void relaxedStore(int32_t& target, int32_t value) {
    __iso_volatile_store32(reinterpret_cast<volatile __int32*>(&target), value);
}
inline int32_t relaxedLoad(const int32_t& source) {
    return __iso_volatile_load32(reinterpret_cast<const volatile __int32*>(&source));
}
#else
#error "The FMU's sources need relaxed atomic loads and stores: GCC's or clang's builtins, or MSVC's intrinsics."
#endif
FMU_HIDDEN_END

#endif
