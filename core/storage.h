// Preparing, resetting and releasing an instance's storage, and the parts of
// instantiation that both faces share.
#ifndef FMU_FRAME_CORE_STORAGE_H
#define FMU_FRAME_CORE_STORAGE_H

#include "core/component.h"

FMU_HIDDEN_BEGIN

// Sets the record's owned pointers and derivative bookkeeping to empty.
void init_comp(Component* comp);
// Brings the instance to its initial state in StateInstantiated, keeping its
// storage; ends with the model's localInitialize.
void reset_comp(Component* comp);
// Releases everything the instance owns, the record last; `functionName`
// begins its trace line.
void free_comp(Component* comp, const char* functionName);

// The model's own instantiation between its two trace lines: 0, or -1 when
// the model could not size itself.
int instantiateModel(Component* comp, const char* functionName);
// What the frame relies on in the model's sizes and indices (component.h),
// checked once localInitialize has set the indices: 0 when they fit, else 1
// after the error is written.
int checkModelLayout(Component* comp, const char* functionName);

FMU_HIDDEN_END

#endif
