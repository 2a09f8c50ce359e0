// A test model with variables of every type and no states, for the paths
// simpleThermal cannot reach. reals: 0 time, 1 input, 2 output = 2 * input;
// integers: 0 free, 1 counts UpdateIO calls; booleans and strings: 0 and 1.
#include "core/component.h"
#include "tests/models/counter.h"

extern const size_t kModelDataSize = 0;

int localInstantiate(Component* comp) {
    comp->firstInputVr = 1;
    comp->firstOutputVr = 2;
    return localAllocate(comp, 3, 2, 2, 2, 0, 0, 0, 0) != 0 ? -1 : 0;
}
void localInitialize(Component* comp) {
    comp->stateIndex = 3;
    comp->derivativeIndex = 3;
    comp->workIndex = 3;
}
void localExitInitialization(Component*) {}
void localFree(Component*) {}
void localGetDerivatives(Component*) {}
void program_the_first_event(Component*) {}
void UpdateEvent(Component* comp, double* time) { comp->reals[0] = *time; }
void F2_meshpoint(Component*) {}
void UpdateIO(Component* comp, double*) {
    countCall(comp->integers[1]);
    comp->reals[2] = 2.0 * comp->reals[1];
}
void UpdateIODer(Component*, double*, double*, double*) {}
void Save_outputs(Component* comp, double time) { comp->lastOutputTime = time; }
void Compute_output_derivatives(Component*, double) {}
