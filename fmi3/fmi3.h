// Our own FMI 3.0 declarations for x86-64 Linux and Windows: the basic types,
// enums, callbacks and every function signature, binary-compatible with what
// FMI 3.0 importers pass. Only types, the one list of functions and their
// function types live here: a library declares its exports itself, so that a
// host including this header exports nothing.
#ifndef FMU_FMI3_FMI3_H
#define FMU_FMI3_FMI3_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The header describes the FMI 3.0 C interface once for both sides, the host and the library.
// Basic types, enums and callback types come first, and the function lists after them are built
// from these. Each list entry holds a name, a result and a parameter list, and the macro passed as
// X decides what the entry becomes. The group lists join into FMI3_FUNCTIONS, which is expanded
// here into function types and in fmi3/exports.h into exported declarations, so a signature
// changed in a list changes in both places.
typedef void* fmi3Instance;
// The host's own pointer, given at instantiation and handed back as the first argument of the log,
// clock update and intermediate update callbacks, so that the host can find its data for the
// instance.
typedef void* fmi3InstanceEnvironment;
// This is the same void* as fmi3Instance, so the compiler does not notice when the two are swapped
// or when a state from the FMI 2.0 calls is passed. Telling such pointers apart is left to checks
// at run time.
typedef void* fmi3FMUState;
// References are 32 bits wide while the counts beside them are size_t, so an array of references
// has a stride of 4 bytes even on a 64-bit host.
typedef uint32_t fmi3ValueReference;
typedef float fmi3Float32;
typedef double fmi3Float64;
// The integer types have exact widths because whole arrays of them cross the library boundary
// without conversion. Three fmi3Int64 values take 24 bytes on both sides; another width here would
// shift every element after the first.
typedef int8_t fmi3Int8;
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
typedef uint16_t fmi3UInt16;
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
typedef uint64_t fmi3UInt64;
// One byte per value, unlike fmi2Boolean: arrays of it are bool arrays.
typedef bool fmi3Boolean;
// Plain char is a different type from int8_t in C++, so an fmi3Int8 array does not pass as an
// fmi3String without a cast.
typedef char fmi3Char;
// The text ends at its zero byte; no length travels with it.
typedef const fmi3Char* fmi3String;
// The same type as fmi3UInt8, so C++ overloads or template specialisations cannot treat the two
// differently.
typedef uint8_t fmi3Byte;
// Only a pointer to the bytes, which may include zeros. The length has to travel separately, which
// is why the binary getter and setter have a valueSizes array.
typedef const fmi3Byte* fmi3Binary;
// To the compiler this is the same type as fmi3Boolean, so code that must tell clocks from
// booleans has to go by the function called, not by the argument type.
typedef bool fmi3Clock;

// In C these words come from stdbool.h, included above for that reason; in C++ they are keywords.
#define fmi3True true
#define fmi3False false
// Other spellings of true and false, so clock arrays can also be filled and tested as plain bool.
#define fmi3ClockActive true
#define fmi3ClockInactive false

// Hosts may pass any int where an enum is expected; in C++ a value outside the
// enumerators is valid only for an enum with a fixed underlying type.
#ifdef __cplusplus
#define FMI3_INT_ENUM : int
#else
#define FMI3_INT_ENUM
#endif
// The values run from 0 for fmi3OK to 4 for fmi3Fatal in rising severity, so the larger of two
// statuses is the worse one: a warning (1) and an error (3) combine to 3. Importers are built with
// these numbers, so the order must stay and nothing may be inserted in between. FMI 2.0's pending
// status has no counterpart here.
typedef enum FMI3_INT_ENUM { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;
// Tells how an unknown depends on one independent variable; fmi3GetVariableDependencies fills one
// per dependency. The numbers follow from the order, 0 for fmi3Independent up to 5 for
// fmi3Dependent, and are part of the binary interface. An array cleared to zero therefore reads as
// no dependency.
typedef enum FMI3_INT_ENUM {
    fmi3Independent,
    fmi3Constant,
    fmi3Fixed,
    fmi3Tunable,
    fmi3Discrete,
    fmi3Dependent
} fmi3DependencyKind;
// Goes with each interval that the two interval getters return and says whether the number beside
// it can be used. The first enumerator is 0, so a cleared array reads as not yet known, and the
// interval next to such an entry carries no information.
typedef enum FMI3_INT_ENUM {
    fmi3IntervalNotYetKnown,
    fmi3IntervalUnchanged,
    fmi3IntervalChanged
} fmi3IntervalQualifier;

// The message is finished text, not a format.
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
// Passed only to fmi3InstantiateScheduledExecution. The call names no clock, so the host has to
// ask for the intervals afterwards to learn what changed.
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
// Passed only to fmi3InstantiateCoSimulation. Data flows both ways: the time and the four flags
// inform the host, while the last two pointers are for the host to write. earlyReturnTime counts
// only when earlyReturnRequested is set to true, and a request makes sense only if canReturnEarly
// was true. For example, a host that wants to stop at 0.25 writes true and 0.25 before it returns.
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
// Neither this nor the unlock callback receives the instance environment, so a host that gives the
// same pair to several instances cannot tell from the call which one is asking.
typedef void (*fmi3LockPreemptionCallback)(void);
// Each lock needs its matching unlock on every path, error returns included, or the host's
// preemption stays held off.
typedef void (*fmi3UnlockPreemptionCallback)(void);

// X(name, result, parameter list) for every function an FMI 3.0 library
// exports, in the standard's order; FMI3_FUNCTIONS lists all 75. Hosts resolve
// these names; the library defines every one of them, whatever it supports.
// The typed getters and setters share one shape (Binary and Clock have their
// own).
#define FMI3_GETTER(X, type)                                                                       \
    X(fmi3Get##type, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       fmi3##type values[], size_t nValues))
// FMI3_SETTER(X, Int32) yields an entry for fmi3SetInt32 whose values are const fmi3Int32, so the
// second argument must be the exact suffix of a type declared above. nValues is separate from
// nValueReferences because one reference may stand for an array variable: a single reference to
// three elements gives counts of 1 and 3.
#define FMI3_SETTER(X, type)                                                                       \
    X(fmi3Set##type, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       const fmi3##type values[], size_t nValues))

// Parameter lists stay in their own parentheses so that their commas do not split the arguments of
// X. No separator stands between entries, so X has to supply its own semicolon. A line comment
// inside the body would swallow all that follows, since the backslashes join the lines first. Of
// the results, only the three instantiate calls give an instance, null when they fail; they differ
// mainly in the callbacks they take. In fmi3EnterInitializationMode, tolerance and stopTime mean
// something only when the flag before each is true.
#define FMI3_LIFECYCLE_FUNCTIONS(X)                                                                            \
    X(fmi3GetVersion, const char*, (void))                                                                     \
    X(fmi3SetDebugLogging, fmi3Status,                                                                         \
      (fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories, const fmi3String categories[]))       \
    X(fmi3InstantiateModelExchange, fmi3Instance,                                                              \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,   \
       fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage)) \
    X(fmi3InstantiateCoSimulation, fmi3Instance,                                                               \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,   \
       fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,                       \
       const fmi3ValueReference requiredIntermediateVariables[], size_t nRequiredIntermediateVariables,        \
       fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,                         \
       fmi3IntermediateUpdateCallback intermediateUpdate))                                                     \
    X(fmi3InstantiateScheduledExecution, fmi3Instance,                                                         \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,   \
       fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,  \
       fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,                         \
       fmi3UnlockPreemptionCallback unlockPreemption))                                                         \
    X(fmi3FreeInstance, void, (fmi3Instance instance))                                                         \
    X(fmi3EnterInitializationMode, fmi3Status,                                                                 \
      (fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance, fmi3Float64 startTime,      \
       fmi3Boolean stopTimeDefined, fmi3Float64 stopTime))                                                     \
    X(fmi3ExitInitializationMode, fmi3Status, (fmi3Instance instance))                                         \
    X(fmi3EnterEventMode, fmi3Status, (fmi3Instance instance))                                                 \
    X(fmi3Terminate, fmi3Status, (fmi3Instance instance))                                                      \
    X(fmi3Reset, fmi3Status, (fmi3Instance instance))

// Twelve types go through the shared getter shape and the same twelve through the setter shape;
// with binary and clock that makes 28 entries. X is only passed along by name and is applied
// inside FMI3_GETTER and FMI3_SETTER. For binaries valueSizes is an output of the getter and a
// const input of the setter. The clock calls have no nValues: there is one value per reference, so
// nValueReferences gives the length of both arrays.
#define FMI3_VALUE_FUNCTIONS(X)                                                                    \
    FMI3_GETTER(X, Float32)                                                                        \
    FMI3_GETTER(X, Float64)                                                                        \
    FMI3_GETTER(X, Int8)                                                                           \
    FMI3_GETTER(X, UInt8)                                                                          \
    FMI3_GETTER(X, Int16)                                                                          \
    FMI3_GETTER(X, UInt16)                                                                         \
    FMI3_GETTER(X, Int32)                                                                          \
    FMI3_GETTER(X, UInt32)                                                                         \
    FMI3_GETTER(X, Int64)                                                                          \
    FMI3_GETTER(X, UInt64)                                                                         \
    FMI3_GETTER(X, Boolean)                                                                        \
    FMI3_GETTER(X, String)                                                                         \
    X(fmi3GetBinary, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       size_t valueSizes[], fmi3Binary values[], size_t nValues))                                  \
    X(fmi3GetClock, fmi3Status,                                                                    \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       fmi3Clock values[]))                                                                        \
    FMI3_SETTER(X, Float32)                                                                        \
    FMI3_SETTER(X, Float64)                                                                        \
    FMI3_SETTER(X, Int8)                                                                           \
    FMI3_SETTER(X, UInt8)                                                                          \
    FMI3_SETTER(X, Int16)                                                                          \
    FMI3_SETTER(X, UInt16)                                                                         \
    FMI3_SETTER(X, Int32)                                                                          \
    FMI3_SETTER(X, UInt32)                                                                         \
    FMI3_SETTER(X, Int64)                                                                          \
    FMI3_SETTER(X, UInt64)                                                                         \
    FMI3_SETTER(X, Boolean)                                                                        \
    FMI3_SETTER(X, String)                                                                         \
    X(fmi3SetBinary, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       const size_t valueSizes[], const fmi3Binary values[], size_t nValues))                      \
    X(fmi3SetClock, fmi3Status,                                                                    \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
       const fmi3Clock values[]))

// Two pairs work in two steps, first asking for a size and then filling memory the caller
// provides: the dependency calls and the serializing calls. Getting, freeing and deserializing a
// state take a pointer to the handle because they may change it; setting takes the handle itself.
// The two derivative calls have the same parameters but opposite lengths: with 2 scalar unknowns
// and 3 scalar knowns, the directional one takes 3 seeds and returns 2 sensitivities, the adjoint
// one takes 2 and returns 3.
#define FMI3_STATE_AND_DERIVATIVE_FUNCTIONS(X)                                                                         \
    X(fmi3GetNumberOfVariableDependencies, fmi3Status,                                                                 \
      (fmi3Instance instance, fmi3ValueReference valueReference, size_t * nDependencies))                              \
    X(fmi3GetVariableDependencies, fmi3Status,                                                                         \
      (fmi3Instance instance, fmi3ValueReference dependent, size_t elementIndicesOfDependent[],                        \
       fmi3ValueReference independents[], size_t elementIndicesOfIndependents[], fmi3DependencyKind dependencyKinds[], \
       size_t nDependencies))                                                                                          \
    X(fmi3GetFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState * FMUState))                                   \
    X(fmi3SetFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState FMUState))                                     \
    X(fmi3FreeFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState * FMUState))                                  \
    X(fmi3SerializedFMUStateSize, fmi3Status, (fmi3Instance instance, fmi3FMUState FMUState, size_t * size))           \
    X(fmi3SerializeFMUState, fmi3Status,                                                                               \
      (fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size))                         \
    X(fmi3DeserializeFMUState, fmi3Status,                                                                             \
      (fmi3Instance instance, const fmi3Byte serializedState[], size_t size, fmi3FMUState* FMUState))                  \
    X(fmi3GetDirectionalDerivative, fmi3Status,                                                                        \
      (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,                                   \
       const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,                      \
       fmi3Float64 sensitivity[], size_t nSensitivity))                                                                \
    X(fmi3GetAdjointDerivative, fmi3Status,                                                                            \
      (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,                                   \
       const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,                      \
       fmi3Float64 sensitivity[], size_t nSensitivity))                                                                \
    X(fmi3EnterConfigurationMode, fmi3Status, (fmi3Instance instance))                                                 \
    X(fmi3ExitConfigurationMode, fmi3Status, (fmi3Instance instance))

// Intervals and shifts come in two forms, as a decimal number of seconds or as a counter over a
// resolution: counter 1 with resolution 4 is 0.25 s. Only the interval getters return qualifiers;
// shifts have none. fmi3UpdateDiscreteStates reports through six outputs. The host repeats the
// call while discreteStatesNeedUpdate comes back true, and may use nextEventTime only when
// nextEventTimeDefined is true.
#define FMI3_CLOCK_AND_DISCRETE_FUNCTIONS(X)                                                             \
    X(fmi3GetIntervalDecimal, fmi3Status,                                                                \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]))                                     \
    X(fmi3GetIntervalFraction, fmi3Status,                                                               \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       fmi3UInt64 counters[], fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]))             \
    X(fmi3GetShiftDecimal, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       fmi3Float64 shifts[]))                                                                            \
    X(fmi3GetShiftFraction, fmi3Status,                                                                  \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       fmi3UInt64 counters[], fmi3UInt64 resolutions[]))                                                 \
    X(fmi3SetIntervalDecimal, fmi3Status,                                                                \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       const fmi3Float64 intervals[]))                                                                   \
    X(fmi3SetIntervalFraction, fmi3Status,                                                               \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))                                     \
    X(fmi3SetShiftDecimal, fmi3Status,                                                                   \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       const fmi3Float64 shifts[]))                                                                      \
    X(fmi3SetShiftFraction, fmi3Status,                                                                  \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,       \
       const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))                                     \
    X(fmi3EvaluateDiscreteStates, fmi3Status, (fmi3Instance instance))                                   \
    X(fmi3UpdateDiscreteStates, fmi3Status,                                                              \
      (fmi3Instance instance, fmi3Boolean * discreteStatesNeedUpdate, fmi3Boolean * terminateSimulation, \
       fmi3Boolean * nominalsOfContinuousStatesChanged, fmi3Boolean * valuesOfContinuousStatesChanged,   \
       fmi3Boolean * nextEventTimeDefined, fmi3Float64 * nextEventTime))

// The host's integrator drives these calls: it sets the time and the states, then reads
// derivatives and event indicators for that point. States, derivatives and nominals share one
// length and one order, so element i of each belongs to the same state. The last two entries give
// the lengths to allocate: a model with 3 states and 2 indicators needs three arrays of 3 and one
// of 2.
#define FMI3_MODEL_EXCHANGE_FUNCTIONS(X)                                                                  \
    X(fmi3EnterContinuousTimeMode, fmi3Status, (fmi3Instance instance))                                   \
    X(fmi3CompletedIntegratorStep, fmi3Status,                                                            \
      (fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean * enterEventMode, \
       fmi3Boolean * terminateSimulation))                                                                \
    X(fmi3SetTime, fmi3Status, (fmi3Instance instance, fmi3Float64 time))                                 \
    X(fmi3SetContinuousStates, fmi3Status,                                                                \
      (fmi3Instance instance, const fmi3Float64 continuousStates[], size_t nContinuousStates))            \
    X(fmi3GetContinuousStateDerivatives, fmi3Status,                                                      \
      (fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates))                       \
    X(fmi3GetEventIndicators, fmi3Status,                                                                 \
      (fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators))                    \
    X(fmi3GetContinuousStates, fmi3Status,                                                                \
      (fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates))                  \
    X(fmi3GetNominalsOfContinuousStates, fmi3Status,                                                      \
      (fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates))                          \
    X(fmi3GetNumberOfEventIndicators, fmi3Status, (fmi3Instance instance, size_t * nEventIndicators))     \
    X(fmi3GetNumberOfContinuousStates, fmi3Status, (fmi3Instance instance, size_t * nContinuousStates))

// In fmi3GetOutputDerivatives element i of the references, orders and values belong together, so
// one output may be listed twice to get its first and second derivative. fmi3DoStep takes a start
// and a length, not an end: 1.0 and 0.5 ask for a step to 1.5. Its last four parameters are
// outputs, and lastSuccessfulTime tells how far the instance really got, also when the step fails.
#define FMI3_CO_SIMULATION_FUNCTIONS(X)                                                                 \
    X(fmi3EnterStepMode, fmi3Status, (fmi3Instance instance))                                           \
    X(fmi3GetOutputDerivatives, fmi3Status,                                                             \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,      \
       const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues))                                 \
    X(fmi3DoStep, fmi3Status,                                                                           \
      (fmi3Instance instance, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize, \
       fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean * eventHandlingNeeded,                 \
       fmi3Boolean * terminateSimulation, fmi3Boolean * earlyReturn, fmi3Float64 * lastSuccessfulTime))

// A group of one entry, kept in the same form as the others so that it joins the full list in the
// same way. The clock reference selects the partition to run.
#define FMI3_SCHEDULED_EXECUTION_FUNCTIONS(X) \
    X(fmi3ActivateModelPartition, fmi3Status, \
      (fmi3Instance instance, fmi3ValueReference clockReference, fmi3Float64 activationTime))

// The groups add up as 11 + 28 + 12 + 10 + 10 + 3 + 1 = 75. A function added to a group reaches
// every expansion of this list, so it also needs a definition in the library; a new group takes
// effect only once it is named here.
#define FMI3_FUNCTIONS(X)                  \
    FMI3_LIFECYCLE_FUNCTIONS(X)            \
    FMI3_VALUE_FUNCTIONS(X)                \
    FMI3_STATE_AND_DERIVATIVE_FUNCTIONS(X) \
    FMI3_CLOCK_AND_DISCRETE_FUNCTIONS(X)   \
    FMI3_MODEL_EXCHANGE_FUNCTIONS(X)       \
    FMI3_CO_SIMULATION_FUNCTIONS(X)        \
    FMI3_SCHEDULED_EXECUTION_FUNCTIONS(X)

// Function types (fmi3DoStepTYPE, ...) as importers use them with dlsym.
#define FMI3_DECLARE_TYPE(name, result, params) typedef result name##TYPE params;
// The entry for fmi3Reset becomes a typedef named fmi3ResetTYPE. These are function types, not
// pointers, so a host declares its variable as fmi3ResetTYPE* and casts the looked-up symbol to
// that. The expansion stands inside the extern "C" block, which gives the types C linkage in C++.
// Only the helper macro is undefined afterwards; the lists have to remain defined because
// fmi3/exports.h expands them again.
FMI3_FUNCTIONS(FMI3_DECLARE_TYPE)
#undef FMI3_DECLARE_TYPE

#ifdef __cplusplus
}
#endif

#endif
