// Preparing, resetting and releasing an instance's storage.
#ifndef FMU_FRAME_FMI_STORAGE_H
#define FMU_FRAME_FMI_STORAGE_H

#include "fmi/component.h"

FMU_HIDDEN_BEGIN

// Sets the record's owned pointers and derivative bookkeeping to empty.
void init_comp(Component* comp);
// Brings the instance to its initial state in StateInstantiated, keeping its
// storage; ends with the model's localInitialize.
void reset_comp(Component* comp);
// Releases everything the instance owns, the record last.
void free_comp(Component* comp);

FMU_HIDDEN_END

#endif
