// The tests' replacement of allocator.cpp (simpleThermal_fmi3_testalloc, never
// packed): every request goes to the test executable, which defines and
// exports these two and can fail any request.
#include "fmi3/exports.h"

extern "C" void* fmuTestAllocate(size_t count, size_t size);
extern "C" void fmuTestRelease(void* block);

void* fmi3Allocate(size_t count, size_t size) { return fmuTestAllocate(count, size); }

void* fmi3AllocateUncleared(size_t size) { return fmuTestAllocate(1, size); }

void fmi3Release(void* block) { fmuTestRelease(block); }
