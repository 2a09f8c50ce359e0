// The mode changes and Model Exchange work both faces share: each face checks
// its own states and arguments, then calls these.
#ifndef FMU_FRAME_CORE_MODES_H
#define FMU_FRAME_CORE_MODES_H

#include <stddef.h>
#include <stdint.h>

#include "core/guard.h"
#include "core/outputs.h"

FMU_HIDDEN_BEGIN

// The experiment's start: the time of initialization.
inline void setStartTime(Component* comp, double startTime) {
    comp->startTime = startTime;
    comp->reals[0] = comp->startTime;
}

// Leaves Initialization Mode for `next` (StateEventMode or StateStepComplete).
inline void exitInitialization(Component* comp, int32_t next) {
    // Still in Initialization Mode here: UpdateIO only hands the parameters over.
    refreshOutputs(comp);
    localExitInitialization(comp);
    program_the_first_event(comp);
    comp->state = next;
    if (next == StateEventMode) comp->isNewEventIteration = 1;
}

inline void enterEventMode(Component* comp) {
    comp->state = StateEventMode;
    comp->isNewEventIteration = 1;
}

// One pass of the event iteration: clears the flags, lets the model's event
// handling raise them again and returns them.
inline const EventInfo& updateDiscreteStates(Component* comp) {
    EventInfo& own = comp->eventInfo;
    own.newDiscreteStatesNeeded = 0;
    own.terminateSimulation = 0;
    own.nominalsOfContinuousStatesChanged = 0;
    own.valuesOfContinuousStatesChanged = 0;
    UpdateEvent(comp, &comp->reals[0]);
    comp->isNewEventIteration = 0;
    return own;
}

inline void setTime(Component* comp, double time) {
    if (comp->reals[0] != time) {  // true for a NaN on either side
        comp->isDirtyValues = 1;
        comp->reals[0] = time;
    }
}

// The common order of the state-vector calls: state, size, zero count,
// pointer, then `work()`. `callName` goes to the guard, `checkName` to the
// size and pointer checks; `count` names the instance's length field, read
// only after the guard. A count beyond 32 bits is never taken for the
// instance's.
template <typename Work>
inline FmuStatus arrayCall(Component* comp, const char* callName, int32_t allowedStates, const char* checkName,
                           const char* sizeName, size_t given, int32_t Component::*count, const char* arrayName,
                           const void* array, Work work) {
    if (CheckState(comp, callName, allowedStates)) return kStatusError;
    const uint32_t given32 = given > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(given);
    const uint32_t expected = static_cast<uint32_t>(comp->*count);
    // Tested inline first so that a passing call makes no call to the checks.
    if (given32 != expected && CheckSize(comp, checkName, sizeName, given32, expected)) return kStatusError;
    if (given == 0) return kStatusOK;
    if (array == nullptr && CheckPointer(comp, checkName, arrayName, array)) return kStatusError;
    work();
    return kStatusOK;
}

// State vectors are a handful of doubles: a plain loop beats a call to memcpy.
inline void copyReals(double* to, const double* from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

inline void setContinuousStates(Component* comp, const double* x, size_t nx) {
    copyReals(&comp->reals[comp->stateIndex], x, nx);
    comp->isDirtyValues = 1;
}

inline void getDerivatives(Component* comp, double* derivatives, size_t nx) {
    refreshOutputs(comp);
    localGetDerivatives(comp);
    copyReals(derivatives, &comp->reals[comp->derivativeIndex], nx);
}

// What an indicator reads where the model has no indicator equations.
constexpr double kEventIndicatorValue = 1.0;

// The indicators at the instance's time and states, as UpdateIO leaves them.
inline void getEventIndicators(Component* comp, double* indicators, size_t ni) {
    refreshOutputs(comp);
    const int32_t first = comp->eventIndicatorIndex;
    for (size_t i = 0; i < ni; ++i) indicators[i] = first >= 0 ? comp->reals[first + i] : kEventIndicatorValue;
}
// Nor nominals: every state's is 1.0.
constexpr double kNominalValue = 1.0;

FMU_HIDDEN_END

#endif
