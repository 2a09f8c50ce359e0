// A test model with a scheduled event, for landing on event times. Built with
// one state (der(x) = 1, for the solvers and for Model Exchange; y = x) and
// without states (TEST_EVENT_STATES 0, y = t * t at the evaluation time). The
// first event comes at reals[4]; each event moves the next one to the event
// time + reals[5] (0 or less leaves it at or before the handled one). reals:
// 0 time, 1 x, 2 dx, 3 y, 4 first event time, 5 event move; integers count
// the hook calls: 0 UpdateIODer, 1 UpdateIO, 2 UpdateEvent, 3 F2_meshpoint,
// 4 Save_outputs. Each of its libraries compiles it once, from a source that
// defines TEST_EVENT_STATES first (events_with_state.cpp,
// events_without_state.cpp): the FMU's sources/ carry no definitions.
#ifndef FMU_TESTS_MODELS_EVENTS_EVENT_MODEL_H
#define FMU_TESTS_MODELS_EVENTS_EVENT_MODEL_H

#include "core/component.h"
#include "tests/models/counter.h"

#ifndef TEST_EVENT_STATES
#error "TEST_EVENT_STATES gives the number of states, 0 or 1"
#endif

extern const size_t kModelDataSize = 0;

namespace {
constexpr int32_t kX = 1, kDx = 2, kY = 3, kFirstEvent = 4, kEventMove = 5, kReals = 6;
enum Counter { kUpdateIODer, kUpdateIO, kUpdateEvent, kMeshpoint, kSaveOutputs, kCounters };
}  // namespace

int localInstantiate(Component* comp) {
    comp->firstInputVr = 0;
    comp->firstOutputVr = kY;
    return localAllocate(comp, kReals, kCounters, 0, 0, TEST_EVENT_STATES, 0, 0, 1) != 0 ? -1 : 0;
}
void localInitialize(Component* comp) {
    comp->stateIndex = kX;
    comp->derivativeIndex = kDx;
    comp->workIndex = kReals;  // Euler uses no workspace
    comp->reals[kX] = 20.0;
    comp->reals[kFirstEvent] = 0.4;
    comp->reals[kEventMove] = 10.0;
}
void localExitInitialization(Component* comp) {
    comp->reals[kY] = TEST_EVENT_STATES ? comp->reals[kX] : 0.0;
    if (TEST_EVENT_STATES) localGetDerivatives(comp);  // der(x) is known as soon as initialization ends
}
void localFree(Component*) {}
void localGetDerivatives(Component* comp) {
    if (TEST_EVENT_STATES) comp->reals[kDx] = 1.0;
}
void program_the_first_event(Component* comp) {
    comp->eventInfo.nextEventTimeDefined = fmi2True;
    comp->eventInfo.nextEventTime = comp->reals[kFirstEvent];
}
void UpdateEvent(Component* comp, double* time) {
    countCall(comp->integers[kUpdateEvent]);
    comp->reals[0] = *time;
    comp->eventInfo.nextEventTime = *time + comp->reals[kEventMove];
}
void F2_meshpoint(Component* comp) { countCall(comp->integers[kMeshpoint]); }
void UpdateIO(Component* comp, double* time) {
    countCall(comp->integers[kUpdateIO]);
    comp->reals[kY] = TEST_EVENT_STATES ? comp->reals[kX] : *time * *time;
}
void UpdateIODer(Component* comp, double*, double* x, double* xd) {
    countCall(comp->integers[kUpdateIODer]);
    comp->reals[kY] = x[0];
    xd[0] = 1.0;
}
void Save_outputs(Component* comp, double time) {
    countCall(comp->integers[kSaveOutputs]);
    saveOutputs(comp, time);
}
void Compute_output_derivatives(Component* comp, double time) { estimateOutputDerivatives(comp, time); }

#endif
