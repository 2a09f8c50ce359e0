// The communication step of co-simulation and the reading of the output
// derivatives it estimates, for both faces. `name` is the face's call, which
// begins every message.
#ifndef FMU_FRAME_CORE_STEP_H
#define FMU_FRAME_CORE_STEP_H

#include <stddef.h>
#include <stdint.h>

#include "core/guard.h"

FMU_HIDDEN_BEGIN

// Advances the instance from currentCommunicationPoint by
// communicationStepSize with its solver, landing on scheduled events, and
// stores the reached time in reals[0]. The caller has checked the state.
// kStatusError (and the error state) for a step that is not finite or
// negative; kStatusWarning for a zero step, which only updates the outputs.
FmuStatus communicationStep(Component* comp, const char* name, double currentCommunicationPoint,
                            double communicationStepSize);

// Input and output derivative slots are counted from the first reference that
// has one; any other reference is refused with the common message.
int checkDerivativeReference(Component* comp, const char* functionName, uint32_t vr, uint32_t first, int32_t count);

// value[i] is the estimated derivative of order[i] of output vr[i] over the
// last step (order 1; 0.0 with a warning for any other order). The caller has
// checked the state and the pointers. Trace lines write a reference as
// referenceOpening, the number and "#" (FMI 2.0: "#r"; FMI 3.0: "#").
FmuStatus readOutputDerivatives(Component* comp, const char* name, const char* referenceOpening, const uint32_t vr[],
                                size_t nvr, const int32_t order[], double value[]);

FMU_HIDDEN_END

#endif
