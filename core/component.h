// The one contract between the generic frame and a model: the per-instance
// Component record, the storage routine the model calls, the hooks every
// model defines and the helpers those hooks call.
//
// What a model defines
//   kModelDataSize  the bytes of per-instance data the model keeps after the
//                   record (zero-filled; reached through modelData()).
//   The twelve hooks declared below. localInstantiate sets solverIndex,
//   firstInputVr and firstOutputVr and sizes the instance with one
//   localAllocate call; localInitialize (run by every reset) sets stateIndex,
//   derivativeIndex and workIndex (and eventIndicatorIndex, for a model with
//   indicator equations) and writes the start values. Nothing
//   changes those sizes or indices afterwards. The other hooks are the
//   model's equations; hooks with nothing to do stay empty. The hooks stay
//   inside the library; a name the model exports besides (simpleThermal's
//   GetDerivatives, sim_t, cold_restart) it marks FMU_EXPORT and reaches
//   inside the library only through a hidden name (core/export.h).
//   kModelGuid, the GUID that fmi2Instantiate compares exactly with the
//   host's fmuGUID (and fmi3Instantiate… with the instantiation token), is
//   not written in the model: the build defines it from the
//   GUID given to add_fmu (cmake/fmu.cmake), which also goes into the model
//   description.
//
// What the frame guarantees
//   - Every block comes from the instance's allocator (FMI 2.0: the host's
//     allocateMemory; FMI 3.0: the C library), zero-filled; reset_comp zeroes
//     the vectors before localInitialize.
//   - localInstantiate runs with resourcePath set (resources/ as a native
//     path; FMI 3.0 may leave it NULL). Under FMI 2.0 the working directory is
//     the FMU's binaries directory meanwhile; FMI 3.0 never changes it.
//   - Hooks run on the calling thread of the host, one call of an instance at
//     a time. UpdateIO runs lazily: once at reals[0] before values, derivatives
//     or event indicators are read after a change; in Initialization Mode it
//     is the model's chance to take over parameters (fmi2ExitInitializationMode
//     calls it before localExitInitialization).
//   - The step (fmi2DoStep, fmi3DoStep) calls Save_outputs at the step's start, per internal step
//     UpdateIODer for every solver stage (stage time, stage state), then
//     UpdateIO at the reached time and F2_meshpoint; on an event time UpdateIO
//     and UpdateEvent; at the end Compute_output_derivatives, then it stores
//     the reached time in reals[0].
//
// What the frame relies on, and checks when fmi2Instantiate has run
// localInitialize (a model that does not fit is refused with an error in the
// log, never run):
//   - reals[0] is the time: nReals is at least 1. The frame writes it
//     (fmi2SetupExperiment, fmi2SetTime, fmi2DoStep) and fmi2SetReal refuses
//     reference 0.
//   - A value reference is the index in the vector of its type: real
//     reference k is reals[k]. The inputs with derivatives are the
//     nInputDerivatives reals from firstInputVr on, the outputs with
//     derivatives the nOutputDerivatives reals from firstOutputVr on.
//   - The nStates states start at stateIndex and their derivatives at
//     derivativeIndex.
//   - The nEventIndicators event indicators start at eventIndicatorIndex,
//     which UpdateIO keeps current with the outputs (and UpdateEvent after it
//     changes a discrete state). A model without indicator equations leaves
//     the index negative, as reset_comp sets it, and every indicator reads 1.0.
//   - The solver's workspace starts at workIndex: solverWorkspaceBlocks()
//     (solvers.h) blocks of nStates reals; Euler needs none, so its workIndex
//     may point at other variables.
//   Every one of these ranges lies inside the real vector.
//   The model's data after the record is plain values (no pointers): an FMI
//   3.0 FMU state copies it as bytes.
//
// Nothing here depends on an FMI version: each face (fmi2/, fmi3/) converts
// its calls' arguments and fills the instance's allocator and log sink.
#ifndef FMU_FRAME_CORE_COMPONENT_H
#define FMU_FRAME_CORE_COMPONENT_H

#include <stddef.h>
#include <stdint.h>

#include "core/language.h"
#include "core/log_sink.h"

FMU_HIDDEN_BEGIN

// Call-sequence states, one bit each; allowed sets are ORs of them. Each face
// has its own table of allowed sets; FMI 3.0 uses the states it shares with
// 2.0 (its Step Mode is StateStepComplete) and no error states: an fmi3Error
// leaves the instance in StateTerminated.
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

// The interface an instance was made for.
enum FmuType : int32_t { kModelExchange = 0, kCoSimulation = 1 };

// What the event handling reports, as FMI 2.0's event record holds it.
struct EventInfo {
    int32_t newDiscreteStatesNeeded;
    int32_t terminateSimulation;
    int32_t nominalsOfContinuousStatesChanged;
    int32_t valuesOfContinuousStatesChanged;
    int32_t nextEventTimeDefined;
    double nextEventTime;
};

// Where an instance's memory comes from (and goes back to): count × size
// zero-filled bytes, or NULL.
struct Allocator {
    void* (*allocate)(size_t count, size_t size);
    void (*release)(void* block);
};

struct Component {
    double* reals;
    int32_t* integers;
    int32_t* booleans;  // stored as given (FMI 2.0 passes ints); FMI 3.0 converts its bools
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
    int32_t eventIndicatorIndex;  // negative: no indicator equations
    char* instanceName;
    int32_t fmuType;  // FmuType
    Allocator alloc;
    LogSink log;
    int32_t loggingOn;
    int32_t logCategories[3];
    void* componentEnvironment;  // the host's, as given at instantiation
    int32_t state;
    int32_t errorState;  // where a refusal leaves the instance: its face's error state
    EventInfo eventInfo;
    int32_t isDirtyValues;
    int32_t isNewEventIteration;
    double lastOutputTime;
    double startTime;
    double stopTime;          // FMI 3.0 refuses steps past it when stopTimeDefined
    int32_t stopTimeDefined;  // FMI 2.0 never sets it
    char* resourcePath;
    uint32_t solverIndex;
    int32_t hasInputDerivatives;
    int32_t nInputDerivatives;
    int32_t nOutputDerivatives;
    uint32_t firstInputVr;
    uint32_t firstOutputVr;
    double* inputDerivatives;
    double* outputDerivatives;
    // The model's own values (kModelDataSize bytes) follow the record in the
    // same block; see modelData().
};

// The GUID (defined by the build) and the size of the model's per-instance
// data (defined by the model).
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
void localGetDerivatives(Component* comp);
void program_the_first_event(Component* comp);
void UpdateEvent(Component* comp, double* time);
void F2_meshpoint(Component* comp);
void UpdateIO(Component* comp, double* time);
void UpdateIODer(Component* comp, double* time, double* x, double* xd);
void Save_outputs(Component* comp, double time);
void Compute_output_derivatives(Component* comp, double time);

// Helpers for the hooks: the frame's arithmetic, in the order the results
// depend on.

// The model's first N real inputs (from firstInputVr) as its equations see
// them at `time`: the stored inputs themselves when the host gave no
// first-order input derivative for this step; otherwise copies in `scratch`,
// the first nInputDerivatives of them extrapolated from the time base reals[0]
// as u + u'·dt + u''·dt²/2 (evaluated as written below). The stored inputs
// never change.
template <int32_t N>
inline double* inputsAt(Component* comp, double time, double (&scratch)[N]) {
    double* const u = comp->reals + comp->firstInputVr;
    if (!comp->hasInputDerivatives) return u;
    const double dt = time - comp->reals[0];
    const double* const d = comp->inputDerivatives;
    const int32_t n = comp->nInputDerivatives;
    for (int32_t i = 0; i < N; ++i) {
        scratch[i] = u[i];
        if (i < n) scratch[i] = (d[n + i] * ((0.5 * dt) * dt) + d[i] * dt) + scratch[i];
    }
    return scratch;
}

// Save_outputs: the outputs with derivatives as they stand, at `time`; until
// estimateOutputDerivatives the derivative slots hold these values.
inline void saveOutputs(Component* comp, double time) {
    comp->lastOutputTime = time;
    const double* const y = comp->reals + comp->firstOutputVr;
    for (int32_t i = 0; i < comp->nOutputDerivatives; ++i) comp->outputDerivatives[i] = y[i];
}

// Compute_output_derivatives: the secant from the saved outputs to the outputs
// now, over time - lastOutputTime; zeros when that interval is not positive
// (or NaN).
inline void estimateOutputDerivatives(Component* comp, double time) {
    const double dt = time - comp->lastOutputTime;
    const double* const y = comp->reals + comp->firstOutputVr;
    double* const dy = comp->outputDerivatives;
    if (dt > 0) {
        for (int32_t i = 0; i < comp->nOutputDerivatives; ++i) dy[i] = (y[i] - dy[i]) / dt;
    } else {
        for (int32_t i = 0; i < comp->nOutputDerivatives; ++i) dy[i] = 0.0;
    }
}

FMU_HIDDEN_END

#endif
