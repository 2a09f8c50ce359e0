// The FMI 3.0 rules the face checks beyond the state table: which variables
// may be set in which state (FMI 3.0, 2.3.2 to 2.3.5, 3.2, 4.2, by causality,
// variability and initial), and which value references a model description
// declares. Each refusal writes one line naming the call and what is wrong,
// and leaves the instance in Terminated, as every fmi3Error does.
#ifndef FMU_FRAME_FMI3_RULES_H
#define FMU_FRAME_FMI3_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "core/guard.h"
#include "core/language.h"
#include "fmi3/variable_kinds.h"

FMU_HIDDEN_BEGIN

// The state as the standard names it, for messages.
const char* stateName3(int32_t state);

// Whether `vr` lies in the vector of a call's type (from `base`, `count`
// long) and, where the model description is known, names one of its
// variables.
inline bool isDeclared(uint32_t vr, uint32_t base, uint32_t count) {
    if (vr - base >= count) return false;
    if (vr < kVariableKindCount) return kVariableKinds[vr].causality != kCausalityUndeclared;
    return kVariableKindCount == 0;
}

inline bool isContinuousState(const Component* comp, uint32_t vr) {
    return vr - static_cast<uint32_t>(comp->stateIndex) < static_cast<uint32_t>(comp->nStates);
}

// Whether the variable of `kind` with value reference `vr` may be set in the
// instance's state: the states of its kind (settableStates), and for a
// continuous state also Event and Continuous-Time Mode. Continuous states are
// reals; a reference of another type never lies in their range.
inline bool mayBeSet(const Component* comp, VariableKind kind, uint32_t vr) {
    if (FMU_LIKELY((kind.settable & comp->state) != 0)) return true;
    return (comp->state & (StateEventMode | StateContinuousTimeMode)) != 0 &&
           kind.variability == kVariabilityContinuous && kind.causality != kCausalityIndependent &&
           kind.causality != kCausalityUndeclared && isContinuousState(comp, vr);
}

// Whether a declared `vr` may be set now: always where the model description
// is not known.
inline bool isSettable(const Component* comp, uint32_t vr) {
    return kVariableKindCount == 0 || mayBeSet(comp, kVariableKinds[vr], vr);
}

// The refusal of a set of a declared variable that may not be set now, with
// its kind; 1.
[[gnu::cold]] int refuseSetting(Component* comp, const char* name, uint32_t vr);

// The checks a get (`setting` false) or a set makes of all its references
// before it reads or writes one: each must be declared in the vector of the
// call's type (isDeclared); a set's must also be settable now. 0 to go on,
// 1 after the refusal.
inline int checkReferences(Component* comp, const char* name, const uint32_t vr[], size_t nvr, uint32_t base,
                           uint32_t count, bool setting) {
    for (size_t i = 0; i < nvr; ++i) {
        const uint32_t k = vr[i];
        if (!FMU_LIKELY(isDeclared(k, base, count))) return refuseReference(comp, name, k);
        if (setting && !FMU_LIKELY(isSettable(comp, k))) return refuseSetting(comp, name, k);
    }
    return 0;
}

FMU_HIDDEN_END

#endif
