// The identity of every test FMU: FMI 2.0 on the default types platform.
#include "fmi2/fmi2.h"

extern "C" const char* fmi2GetVersion(void) { return "2.0"; }
extern "C" const char* fmi2GetTypesPlatform(void) { return "default"; }
