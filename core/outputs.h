// Lazy outputs: the calls that read values evaluate stale outputs first.
#ifndef FMU_FRAME_FMI_OUTPUTS_H
#define FMU_FRAME_FMI_OUTPUTS_H

#include "core/component.h"

FMU_HIDDEN_BEGIN

// Brings stale outputs up to date, once, at the instance's time.
inline void refreshOutputs(Component* comp) {
    if (comp->isDirtyValues) {
        UpdateIO(comp, &comp->reals[0]);
        comp->isDirtyValues = 0;
    }
}

FMU_HIDDEN_END

#endif
