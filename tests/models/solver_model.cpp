// A test model for the solvers: one state x with der(x) = 2 + 4 * (ts - t),
// where ts is the stage time and t the time base reals[0], so that every stage
// derivative shows the stage time it was evaluated at. Built once per solver
// index (TEST_SOLVER_INDEX). reals: 0 time, 1 x, 2 dx, 3 y = x, 4..9 the
// workspace (six blocks of one, past every live slot); integers: 0 counts
// right-hand-side evaluations, 1 counts UpdateIO calls.
#include "core/component.h"
#include "tests/models/counter.h"

#ifndef TEST_SOLVER_INDEX
#error "TEST_SOLVER_INDEX selects the solver"
#endif

extern const size_t kModelDataSize = 0;

namespace {
constexpr int32_t kX = 1, kDx = 2, kY = 3, kWork = 4, kReals = 10;
}

int localInstantiate(Component* comp) {
    comp->solverIndex = TEST_SOLVER_INDEX;
    comp->firstInputVr = 0;
    comp->firstOutputVr = kY;
    return localAllocate(comp, kReals, 2, 0, 0, 1, 0, 0, 1) != 0 ? -1 : 0;
}
void localInitialize(Component* comp) {
    comp->stateIndex = kX;
    comp->derivativeIndex = kDx;
    comp->workIndex = kWork;
    comp->reals[kX] = 20.0;
}
void localExitInitialization(Component* comp) { comp->reals[kY] = comp->reals[kX]; }
void localFree(Component*) {}
void localGetDerivatives(Component*) {}
void program_the_first_event(Component*) {}
void UpdateEvent(Component* comp, double* time) { comp->reals[0] = *time; }
void F2_meshpoint(Component*) {}
void UpdateIO(Component* comp, double*) {
    countCall(comp->integers[1]);
    comp->reals[kY] = comp->reals[kX];
}
void UpdateIODer(Component* comp, double* time, double* x, double* xd) {
    countCall(comp->integers[0]);
    comp->reals[kY] = x[0];
    xd[0] = 2.0 + 4.0 * (*time - comp->reals[0]);
}
void Save_outputs(Component* comp, double time) { saveOutputs(comp, time); }
void Compute_output_derivatives(Component* comp, double time) { estimateOutputDerivatives(comp, time); }
