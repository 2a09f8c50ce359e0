// What every FMI 3.0 test FMU shows a host: the 75 functions of fmi3.h with
// default visibility (the libraries are built with everything else hidden),
// and the one hook through which stubs3.cpp refuses what a model leaves out.
#ifndef FMU_TESTS_SIMULATOR_FMUS_FMI3_EXPORTS_H
#define FMU_TESTS_SIMULATOR_FMUS_FMI3_EXPORTS_H

#include "fmi3.h"

#define TEST_FMU3_DECLARE(name, result, params) extern "C" __attribute__((visibility("default"))) result name params;
FMI3_FUNCTIONS(TEST_FMU3_DECLARE)
#undef TEST_FMU3_DECLARE

// Each model defines it: logs (where logging is on) that `call` is not
// supported, with fmi3Error, and leaves the instance in error. The instance is
// NULL for a call made without one.
void refuseUnsupported(fmi3Instance instance, const char* call);

#endif
