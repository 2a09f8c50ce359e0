// The FMI 3.0 face's allocator: the C library, zero-filled as FMI 2.0's
// callbacks are, except for blocks that are written in full.
#include <stdlib.h>

#include "fmi3/exports.h"

void* fmi3Allocate(size_t count, size_t size) { return calloc(count == 0 ? 1 : count, size == 0 ? 1 : size); }

void* fmi3AllocateUncleared(size_t size) { return malloc(size == 0 ? 1 : size); }

void fmi3Release(void* block) { free(block); }
