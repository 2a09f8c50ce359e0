// The one contract between the generic frame and a generated model: the
// per-instance Component record, the storage routine the model calls, and the
// hooks every model defines.
#ifndef FMU_FRAME_FMI_COMPONENT_H
#define FMU_FRAME_FMI_COMPONENT_H

#include <stddef.h>
#include <stdint.h>

#include "fmi2.h"

// Call-sequence states, one bit each; allowed sets are ORs of them.
enum CompState : int32_t {
    StateStartAndEnd = 1 << 0,
    StateInstantiated = 1 << 1,
    StateInitializationMode = 1 << 2,
    StateEventMode = 1 << 3,
    StateContinuousTimeMode = 1 << 4,
    StateStepComplete = 1 << 5,
    StateStepInProgress = 1 << 6,
    StateStepFailed = 1 << 7,
    StateStepCanceled = 1 << 8,
    StateTerminated = 1 << 9,
    StateError = 1 << 10,
    StateFatal = 1 << 11,
};

struct Component {
    double* reals;
    int32_t* integers;
    fmi2Boolean* booleans;
    char** strings;
    int32_t nReals;
    int32_t nIntegers;
    int32_t nBooleans;
    int32_t nStrings;
    int32_t nStates;
    int32_t nEventIndicators;
    int32_t stateIndex;
    int32_t derivativeIndex;
    int32_t workIndex;
    char* instanceName;
    int32_t fmuType;
    const fmi2CallbackFunctions* functions;  // points at `callbacks` below
    fmi2Boolean loggingOn;
    fmi2Boolean logCategories[3];
    void* componentEnvironment;
    int32_t state;
    fmi2EventInfo eventInfo;
    int32_t isDirtyValues;
    int32_t isNewEventIteration;
    double lastOutputTime;
    double startTime;
    char* resourcePath;
    uint32_t solverIndex;
    int32_t hasInputDerivatives;
    int32_t nInputDerivatives;
    int32_t nOutputDerivatives;
    fmi2ValueReference firstInputVr;
    fmi2ValueReference firstOutputVr;
    double* inputDerivatives;
    double* outputDerivatives;

    // The host's record is valid only during fmi2Instantiate (hosts build it on
    // the stack), so the instance keeps its own copy.
    fmi2CallbackFunctions callbacks;
    // The model's own values (kModelDataSize bytes) follow the record in the
    // same block; see modelData().
};

// Defined by the model: its GUID and the size of its per-instance data.
extern const char kModelGuid[];
extern const size_t kModelDataSize;

// The model's per-instance data, stored right after the record.
inline void* modelData(Component* comp) { return reinterpret_cast<unsigned char*>(comp) + sizeof(Component); }

// Sizes the instance's storage; 0 on success, -1 when a block cannot be had.
int localAllocate(Component* comp, int32_t nReals, int32_t nIntegers, int32_t nBooleans, int32_t nStrings,
                  int32_t nStates, int32_t nEventIndicators, int32_t nInputDerivatives, int32_t nOutputDerivatives);

// Model hooks. Names, arguments and calling points are the frame's; bodies are
// the model's.
int localInstantiate(Component* comp);
void localInitialize(Component* comp);
void localExitInitialization(Component* comp);
void localFree(Component* comp);
extern "C" FMI2_EXPORT void GetDerivatives(Component* comp);
void program_the_first_event(Component* comp);
void UpdateEvent(Component* comp, double* time);
void F2_meshpoint(Component* comp);
void UpdateIO(Component* comp, double* time);
void UpdateIODer(Component* comp, double* time, double* x, double* xd);
void Save_outputs(Component* comp, double time);
void Compute_output_derivatives(Component* comp, double time);

#endif
