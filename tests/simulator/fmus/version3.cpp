// The identity of every FMI 3.0 test FMU.
#include "fmi3_exports.h"

extern "C" const char* fmi3GetVersion(void) { return "3.0"; }
