// A test model whose sizes and indices the test sets before each
// instantiation, through the exported testLayout: models that do not fit what
// the frame relies on, and ones that fit exactly. Its states have
// der(x) = 1; the solver runs in the workspace the layout leaves it.
#include "core/component.h"

struct TestLayout {
    int32_t nReals, nStates, solverIndex, stateIndex, derivativeIndex, workIndex;
    int32_t firstInputVr, nInputDerivatives, firstOutputVr, nOutputDerivatives;
    int32_t nEventIndicators, eventIndicatorIndex;
};

// By default RK4 with exactly its four blocks: reals 0 time, 1 x, 2 dx, 3 y,
// 4..7 the workspace; no indicator equations.
extern "C" {
FMU_EXPORT TestLayout testLayout = {8, 1, 1, 1, 2, 4, 0, 0, 3, 1, 0, -1};
}

extern const size_t kModelDataSize = 0;

int localInstantiate(Component* comp) {
    const TestLayout& l = testLayout;
    comp->solverIndex = static_cast<uint32_t>(l.solverIndex);
    comp->firstInputVr = static_cast<fmi2ValueReference>(l.firstInputVr);
    comp->firstOutputVr = static_cast<fmi2ValueReference>(l.firstOutputVr);
    return localAllocate(comp, l.nReals, 0, 0, 0, l.nStates, l.nEventIndicators, l.nInputDerivatives,
                         l.nOutputDerivatives) != 0
               ? -1
               : 0;
}
void localInitialize(Component* comp) {
    comp->stateIndex = testLayout.stateIndex;
    comp->derivativeIndex = testLayout.derivativeIndex;
    comp->workIndex = testLayout.workIndex;
    comp->eventIndicatorIndex = testLayout.eventIndicatorIndex;
}
void localExitInitialization(Component*) {}
void localFree(Component*) {}
void localGetDerivatives(Component*) {}
void program_the_first_event(Component*) {}
void UpdateEvent(Component* comp, double* time) { comp->reals[0] = *time; }
void F2_meshpoint(Component*) {}
void UpdateIO(Component*, double*) {}
void UpdateIODer(Component* comp, double*, double*, double* xd) {
    for (int32_t i = 0; i < comp->nStates; ++i) xd[i] = 1.0;
}
void Save_outputs(Component* comp, double time) { saveOutputs(comp, time); }
void Compute_output_derivatives(Component* comp, double time) { estimateOutputDerivatives(comp, time); }
