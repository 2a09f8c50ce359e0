// Our own FMI 2.0 declarations for the linux64 ("default") types platform:
// the basic types, enums, callback and event records, and every function
// signature, binary-compatible with what FMI 2.0 importers pass.
#ifndef FMU_FRAME_FMI_FMI2_H
#define FMU_FRAME_FMI_FMI2_H

#include <stddef.h>

#include "core/language.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handle a host passes back on every call after instantiation. The variable accessors turn it
// into the instance record with a static_cast, so the compiler cannot catch a wrong pointer. NULL
// is refused by the state check with no message, since there is no instance to log through.
typedef void* fmi2Component;
typedef void* fmi2ComponentEnvironment;
// Also a plain void*, so swapping it with fmi2Component compiles without complaint. The functions
// that create or free a state take its address so that they can change the caller's handle; those
// that only use one take it by value.
typedef void* fmi2FMUstate;
// Unsigned, so a single test against the vector's length covers both ends. With nReals = 10 the
// references 0 to 9 pass, 10 is refused, and a host's -1 arrives as 4294967295 and is refused too.
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
// The same C type as fmi2Integer, so overloads cannot tell the two apart, and four bytes wide, so
// an array of C++ bool cannot stand in for it. The setter stores what it is given: a 2 is logged
// as "true" and read back as 2. Test for nonzero rather than comparing with fmi2True.
typedef int fmi2Boolean;
typedef char fmi2Char;
// Carries no ownership. fmi2GetString hands out the instance's own pointer, which may be NULL and
// which goes stale once a later fmi2SetString clears that entry or replaces its block with a
// longer one.
typedef const fmi2Char* fmi2String;
typedef char fmi2Byte;

#define fmi2True 1
#define fmi2False 0

// Hosts may pass any int as a type or status kind; in C++ a value outside the
// enumerators is valid only for an enum with a fixed underlying type.
#ifdef __cplusplus
#define FMI2_INT_ENUM : int
#else
#define FMI2_INT_ENUM
#endif
// The order fixes the numbers, from fmi2OK = 0 to fmi2Pending = 5, and compiled hosts rely on
// them, so nothing may be inserted or moved. Severity rises only as far as fmi2Fatal = 4;
// fmi2Pending is larger without being worse, so a test such as status >= fmi2Error would misread
// it.
typedef enum FMI2_INT_ENUM { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
// Model Exchange is 0 and Co-Simulation is 1. A host's 7 is still a valid value of this type, so a
// switch over it needs a path for unlisted values.
typedef enum FMI2_INT_ENUM { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;
// Selects what the fmi2Get...Status calls report. The kind implies the result type: a status for
// fmi2DoStepStatus, a string for fmi2PendingStatus, a real for fmi2LastSuccessfulTime and a
// boolean for fmi2Terminated.
typedef enum FMI2_INT_ENUM {
    fmi2DoStepStatus,
    fmi2PendingStatus,
    fmi2LastSuccessfulTime,
    fmi2Terminated
} fmi2StatusKind;

// `message` is a printf format that the host expands with the trailing arguments. The compiler
// cannot check those through this pointer, which is why FMU_LOG also names checkLogFormat in a
// dead branch. Text from outside belongs in a %s argument, since a percent sign inside the format
// itself would be read as a conversion.
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment componentEnvironment, fmi2String instanceName,
                                   fmi2Status status, fmi2String category, fmi2String message, ...);
// Takes a count and an element size, like calloc, and returns NULL on failure. fmi2SetString asks
// for length + 1 objects of size 1, so "abc" needs 4 bytes with its terminator.
typedef void* (*fmi2CallbackAllocateMemory)(size_t nobj, size_t size);
// A block goes back through the same record's freeMemory, not free() or delete, because the host
// may use its own heap.
typedef void (*fmi2CallbackFreeMemory)(void* obj);
// Meant for steps that finish asynchronously, after fmi2DoStep has returned fmi2Pending. A host
// without such steps may leave it NULL, so test it before calling.
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment componentEnvironment, fmi2Status status);

// Five pointers in a fixed order, 40 bytes on linux64; the host fills the record by position, so
// reordering would send a log call into the allocator. Copying it copies pointers only: what
// componentEnvironment points to must outlive the instance that keeps the copy.
typedef struct {
    fmi2CallbackLogger logger;
    fmi2CallbackAllocateMemory allocateMemory;
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    // Opaque to the library, which passes it back as the logger's first argument so that the host
    // can find its own context.
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

// The host owns the record and fmi2NewDiscreteStates gets its address, so the layout is binary
// interface. The five int flags take 20 bytes, 4 bytes of padding follow, and nextEventTime sits
// at offset 24, making 32 bytes in all.
typedef struct {
    // True asks the host for another fmi2NewDiscreteStates call before it goes on to continuous
    // time, so event iteration ends when this turns false.
    fmi2Boolean newDiscreteStatesNeeded;
    fmi2Boolean terminateSimulation;
    fmi2Boolean nominalsOfContinuousStatesChanged;
    fmi2Boolean valuesOfContinuousStatesChanged;
    // Guards the next field: nextEventTime has meaning only while this is true.
    fmi2Boolean nextEventTimeDefined;
    fmi2Real nextEventTime;
} fmi2EventInfo;

// X(name, result, parameter list) for every function an FMI 2.0 library
// exports: those of both interfaces, those of Model Exchange and those of
// Co-Simulation. FMI2_FUNCTIONS lists all 44 in this order. Hosts resolve
// these names; the library defines them.
#define FMI2_COMMON_FUNCTIONS(X)                                                                                     \
    X(fmi2GetTypesPlatform, const char*, (void))                                                                     \
    X(fmi2GetVersion, const char*, (void))                                                                           \
    X(fmi2SetDebugLogging, fmi2Status,                                                                               \
      (fmi2Component c, fmi2Boolean loggingOn, size_t nCategories, const fmi2String categories[]))                   \
    X(fmi2Instantiate, fmi2Component,                                                                                \
      (fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String fmuResourceLocation,                \
       const fmi2CallbackFunctions* functions, fmi2Boolean visible, fmi2Boolean loggingOn))                          \
    X(fmi2FreeInstance, void, (fmi2Component c))                                                                     \
    X(fmi2SetupExperiment, fmi2Status,                                                                               \
      (fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, fmi2Real startTime,                        \
       fmi2Boolean stopTimeDefined, fmi2Real stopTime))                                                              \
    X(fmi2EnterInitializationMode, fmi2Status, (fmi2Component c))                                                    \
    X(fmi2ExitInitializationMode, fmi2Status, (fmi2Component c))                                                     \
    X(fmi2Terminate, fmi2Status, (fmi2Component c))                                                                  \
    X(fmi2Reset, fmi2Status, (fmi2Component c))                                                                      \
    X(fmi2GetReal, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]))       \
    X(fmi2GetInteger, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[])) \
    X(fmi2GetBoolean, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[])) \
    X(fmi2GetString, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]))   \
    X(fmi2SetReal, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[])) \
    X(fmi2SetInteger, fmi2Status,                                                                                    \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]))                       \
    X(fmi2SetBoolean, fmi2Status,                                                                                    \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]))                       \
    X(fmi2SetString, fmi2Status,                                                                                     \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]))                        \
    X(fmi2GetFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate * FMUstate))                                       \
    X(fmi2SetFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate FMUstate))                                         \
    X(fmi2FreeFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate * FMUstate))                                      \
    X(fmi2SerializedFMUstateSize, fmi2Status, (fmi2Component c, fmi2FMUstate FMUstate, size_t * size))               \
    X(fmi2SerializeFMUstate, fmi2Status,                                                                             \
      (fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size))                             \
    X(fmi2DeSerializeFMUstate, fmi2Status,                                                                           \
      (fmi2Component c, const fmi2Byte serializedState[], size_t size, fmi2FMUstate* FMUstate))                      \
    X(fmi2GetDirectionalDerivative, fmi2Status,                                                                      \
      (fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,                                    \
       const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]))

// Ten entries. Each parameter list keeps its own parentheses so that its commas stay inside one
// macro argument, and no entry ends in a semicolon because X supplies it. Every line but the last
// needs its trailing backslash, or the list is cut short there.
#define FMI2_MODEL_EXCHANGE_FUNCTIONS(X)                                                            \
    X(fmi2EnterEventMode, fmi2Status, (fmi2Component c))                                            \
    X(fmi2NewDiscreteStates, fmi2Status, (fmi2Component c, fmi2EventInfo * fmi2eventInfo))          \
    X(fmi2EnterContinuousTimeMode, fmi2Status, (fmi2Component c))                                   \
    X(fmi2CompletedIntegratorStep, fmi2Status,                                                      \
      (fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint, fmi2Boolean * enterEventMode, \
       fmi2Boolean * terminateSimulation))                                                          \
    X(fmi2SetTime, fmi2Status, (fmi2Component c, fmi2Real time))                                    \
    X(fmi2SetContinuousStates, fmi2Status, (fmi2Component c, const fmi2Real x[], size_t nx))        \
    X(fmi2GetDerivatives, fmi2Status, (fmi2Component c, fmi2Real derivatives[], size_t nx))         \
    X(fmi2GetEventIndicators, fmi2Status, (fmi2Component c, fmi2Real eventIndicators[], size_t ni)) \
    X(fmi2GetContinuousStates, fmi2Status, (fmi2Component c, fmi2Real x[], size_t nx))              \
    X(fmi2GetNominalsOfContinuousStates, fmi2Status, (fmi2Component c, fmi2Real x_nominal[], size_t nx))

// Nine entries in the same form. In both derivative calls `order` runs parallel to `vr` and
// `value`, one element for each of the nvr references.
#define FMI2_CO_SIMULATION_FUNCTIONS(X)                                                                                \
    X(fmi2SetRealInputDerivatives, fmi2Status,                                                                         \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[], const fmi2Real value[])) \
    X(fmi2GetRealOutputDerivatives, fmi2Status,                                                                        \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[], fmi2Real value[]))       \
    X(fmi2DoStep, fmi2Status,                                                                                          \
      (fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,                            \
       fmi2Boolean noSetFMUStatePriorToCurrentPoint))                                                                  \
    X(fmi2CancelStep, fmi2Status, (fmi2Component c))                                                                   \
    X(fmi2GetStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Status* value))                         \
    X(fmi2GetRealStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Real* value))                       \
    X(fmi2GetIntegerStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Integer* value))                 \
    X(fmi2GetBooleanStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value))                 \
    X(fmi2GetStringStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2String* value))

// Joins the lists as 25 + 10 + 9 = 44 entries. X is handed down as a bare macro name and expands
// only where an entry applies it, so an entry added to one list gains both its function type and
// its exported declaration below.
#define FMI2_FUNCTIONS(X) FMI2_COMMON_FUNCTIONS(X) FMI2_MODEL_EXCHANGE_FUNCTIONS(X) FMI2_CO_SIMULATION_FUNCTIONS(X)

// Function types (fmi2GetRealTYPE, ...) as importers use them with dlsym.
#define FMI2_DECLARE_TYPE(name, result, params) typedef result name##TYPE params;
// Yields function types, not pointer types: the fmi2GetReal entry becomes typedef fmi2Status
// fmi2GetRealTYPE(...), and an importer declares fmi2GetRealTYPE* for the address it looks up. The
// semicolons come from the macro, so none follows here.
FMI2_FUNCTIONS(FMI2_DECLARE_TYPE)
#undef FMI2_DECLARE_TYPE

// The exported functions themselves.
#define FMI2_DECLARE_FUNCTION(name, result, params) FMU_EXPORT result name params;
FMI2_FUNCTIONS(FMI2_DECLARE_FUNCTION)
#undef FMI2_DECLARE_FUNCTION

#ifdef __cplusplus
}
#endif

#endif
