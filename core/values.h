// Reading and writing variables by value reference, for both faces: a
// reference is `base` plus an index into the vector of its type (FMI 2.0:
// base 0; FMI 3.0 numbers the vectors one after another). Outputs are
// recomputed lazily. Each face gives its call names, allowed states, the
// element conversions and trace lines.
#ifndef FMU_FRAME_CORE_VALUES_H
#define FMU_FRAME_CORE_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "core/guard.h"
#include "core/outputs.h"

FMU_HIDDEN_BEGIN

// The checks every get and set call starts with: state, the count of values
// against the count of references (FMI 2.0 passes them equal), then the
// pointers. 1 when refused (or nothing to do: *done set), 0 to go on.
template <typename T>
inline int checkValueCall(Component* comp, const char* name, int32_t allowedStates, const uint32_t vr[], size_t nvr,
                          T value, size_t nValues, bool* done) {
    *done = false;
    if (CheckState(comp, name, allowedStates)) return 1;
    if (nValues != nvr && CheckSize(comp, name, "nValues", static_cast<uint32_t>(nValues), static_cast<uint32_t>(nvr)))
        return 1;
    if (nvr == 0) {
        *done = true;
        return 1;
    }
    return CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value);
}

// What a face checks of a call's references before any is read or written:
// nothing beyond the core's per-element test (FMI 2.0).
struct NoReferenceCheck {
    int operator()() const { return 0; }
};

// A reference outside the vector: its message, in the host's numbering.
inline FmuStatus refuse(Component* comp, const char* name, uint32_t vr) {
    refuseReference(comp, name, vr);
    return kStatusError;
}

// The common body of the getters. `store(i, index)` sets value[i] from the
// vector and `trace(i)` writes its log line; `length` names the vector's
// length field. The flags cannot change during a call, so the trace filter is
// tested once and the untraced loop makes no call at all. Before
// initialization (FMI 3.0 only) the values are returned as they stand.
// `check()`, after the call's own checks, refuses the call before anything
// is read (returns 1 after its message).
template <typename T, typename Store, typename Trace, typename Check = NoReferenceCheck>
inline FmuStatus getValues(Component* comp, const char* name, int32_t allowedStates, const uint32_t vr[], size_t nvr,
                           T value[], size_t nValues, uint32_t base, int32_t Component::*length, Store store,
                           Trace trace, Check check = Check{}) {
    bool done;
    if (checkValueCall(comp, name, allowedStates, vr, nvr, value, nValues, &done))
        return done ? kStatusOK : kStatusError;
    if (check()) return kStatusError;
    if (comp->state != StateInstantiated) refreshOutputs(comp);
    const auto count = static_cast<uint32_t>(comp->*length);
    if (!isCategoryLogged(comp, kLogFmiCall)) {
        for (size_t i = 0; i < nvr; ++i) {
            if (vr[i] - base >= count) return refuse(comp, name, vr[i]);
            store(i, vr[i] - base);
        }
        return kStatusOK;
    }
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] - base >= count) return refuse(comp, name, vr[i]);
        store(i, vr[i] - base);
        trace(i);
    }
    return kStatusOK;
}

// The common body of the setters. `opening()` writes the call's opening line;
// `element(i, index, traced)` stores value[i], writes its line when `traced`,
// and returns kStatusOK, or kStatusError to stop. Nothing is rolled back on a
// failure, and the outputs stay as marked. `check()`, as for the getters,
// refuses the call before anything is written.
template <typename T, typename Opening, typename Element, typename Check = NoReferenceCheck>
inline FmuStatus setValues(Component* comp, const char* name, int32_t allowedStates, const uint32_t vr[], size_t nvr,
                           const T value[], size_t nValues, uint32_t base, int32_t Component::*length, Opening opening,
                           Element element, Check check = Check{}) {
    bool done;
    if (checkValueCall(comp, name, allowedStates, vr, nvr, value, nValues, &done))
        return done ? kStatusOK : kStatusError;
    if (check()) return kStatusError;
    const bool traced = isCategoryLogged(comp, kLogFmiCall);
    if (traced) opening();
    const auto count = static_cast<uint32_t>(comp->*length);
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] - base >= count) return refuse(comp, name, vr[i]);
        if (element(i, vr[i] - base, traced) != kStatusOK) return kStatusError;
    }
    comp->isDirtyValues = 1;
    return kStatusOK;
}

// Copies `text` into the instance's string `entry` (value[index] of the call
// `name`), reusing its block where the text fits; NULL clears it with a
// warning. kStatusError after its message when no block can be had.
FmuStatus storeString(Component* comp, const char* name, char** entry, const char* text, size_t index);

inline const char* boolText(int32_t b) { return b ? "true" : "false"; }
// Never hand NULL to a %s conversion.
inline const char* shown(const char* s) { return s != nullptr ? s : "NULL"; }

FMU_HIDDEN_END

#endif
