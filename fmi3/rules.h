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
#include "fmi3/variable_kinds.h"

FMU_HIDDEN_BEGIN

// The state as the standard names it, for messages.
const char* stateName3(int32_t state);

// Whether the variable of `kind` with value reference `vr` may be set in the
// instance's state: Instantiated takes every non-constant variable with
// initial exact or approx, Initialization Mode those with initial exact;
// Event Mode inputs, tunable parameters and continuous states;
// Continuous-Time Mode continuous inputs and continuous states; Step Mode
// inputs and tunable parameters. The independent variable and constants never.
bool mayBeSet(const Component* comp, VariableKind kind, uint32_t vr);

// The checks a get (`setting` false) or a set makes of all its references
// before it reads or writes one: each must lie in the vector of the call's
// type (from `base`, `count` long) and, where the model description is known,
// name one of its variables; a set's must also be settable now. 0 to go on,
// 1 after the refusal.
int checkReferences(Component* comp, const char* name, const uint32_t vr[], size_t nvr, uint32_t base, uint32_t count,
                    bool setting);

FMU_HIDDEN_END

#endif
