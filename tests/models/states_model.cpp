// A test model with two states and two event indicators, for the array calls
// beyond one element. reals: 0 time, 1 and 2 the states x0, x1, 3 and 4 their
// derivatives x1 and -x0; integer 0 counts UpdateIO calls. Its one integer puts
// the snapshot signature at an offset that is no multiple of 8.
#include "core/component.h"
#include "tests/models/counter.h"

extern const size_t kModelDataSize = 0;

int localInstantiate(Component* comp) {
    comp->firstInputVr = 1;
    comp->firstOutputVr = 1;
    return localAllocate(comp, 5, 1, 0, 0, 2, 2, 0, 0) != 0 ? -1 : 0;
}
void localInitialize(Component* comp) {
    comp->stateIndex = 1;
    comp->derivativeIndex = 3;
    comp->workIndex = 5;
}
void localExitInitialization(Component*) {}
void localFree(Component*) {}
void localGetDerivatives(Component* comp) {
    comp->reals[3] = comp->reals[2];
    comp->reals[4] = -comp->reals[1];
}
void program_the_first_event(Component*) {}
void UpdateEvent(Component* comp, double* time) { comp->reals[0] = *time; }
void F2_meshpoint(Component*) {}
void UpdateIO(Component* comp, double*) { countCall(comp->integers[0]); }
void UpdateIODer(Component*, double*, double*, double*) {}
void Save_outputs(Component* comp, double time) { comp->lastOutputTime = time; }
void Compute_output_derivatives(Component*, double) {}
