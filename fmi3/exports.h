// What the FMI 3.0 face exports: every function of the standard, declared once
// from the one list in fmi3.h, so that each definition must match its
// signature.
#ifndef FMU_FRAME_FMI3_EXPORTS_H
#define FMU_FRAME_FMI3_EXPORTS_H

#include "core/language.h"
#include "fmi3/fmi3.h"

extern "C" {
#define FMI3_DECLARE_EXPORT(name, result, params) FMU_EXPORT result name params;
FMI3_FUNCTIONS(FMI3_DECLARE_EXPORT)
#undef FMI3_DECLARE_EXPORT
}

FMU_HIDDEN_BEGIN

// The instance's memory outside the host's reach (FMI 3.0 has no allocation
// callbacks): the C library in the shipped library (allocator.cpp); the tests'
// build links another definition that can fail on purpose.
void* fmi3Allocate(size_t count, size_t size);
void fmi3Release(void* block);
// For a block the caller writes in full (an FMU state): not zero-filled, which
// spares the clearing and lets the C library reuse a block just freed.
void* fmi3AllocateUncleared(size_t size);

FMU_HIDDEN_END

#endif
