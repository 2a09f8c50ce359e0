// An FMU library that defines only a few of the FMI 2.0 functions, for the
// simulator's refusal of incomplete FMUs.
#include "fmi2/fmi2.h"

extern "C" const char* fmi2GetVersion(void) { return "2.0"; }
extern "C" const char* fmi2GetTypesPlatform(void) { return "default"; }
extern "C" fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                                         fmi2Boolean, fmi2Boolean) {
    return nullptr;
}
