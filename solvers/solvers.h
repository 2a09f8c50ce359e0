// The fixed-step solvers of the co-simulation step and their dispatch. Each
// advances the states x in place over one sub-step of size h; stage states go
// into dx and stage derivatives into the workspace, all inside the instance's
// real vector. The time is only read. Every solver returns 0.
#ifndef FMU_FRAME_SOLVERS_SOLVERS_H
#define FMU_FRAME_SOLVERS_SOLVERS_H

#include <stdint.h>

#include "core/component.h"

FMU_HIDDEN_BEGIN

// Indexed by solverIndex; used in log lines only.
extern const char* const solverNames[4];

// The name of the solver that takeOneStep runs for an index: indices without
// an entry run Euler and are shown as Euler.
inline const char* solverName(uint32_t solverIndex) { return solverNames[solverIndex < 4 ? solverIndex : 0]; }

// Blocks of nStates reals that the solver takeOneStep runs for an index
// writes from workIndex on: its stage derivatives.
constexpr int32_t solverWorkspaceBlocks(uint32_t solverIndex) {
    switch (solverIndex) {
        case 1:
            return 4;
        case 2:
            return 6;
        case 3:
            return 2;
        default:
            return 0;
    }
}

// 1 runs RK4, 2 RK5, 3 Trapezoid; 0 and every other index Euler.
int takeOneStep(Component* comp, uint32_t solverIndex, double* time, double h, int32_t nx, double* x, double* dx,
                double* work);

// One right-hand-side evaluation; dx ends as f(t, x_old).
int solver_Euler(Component* comp, double* time, double h, int32_t nx, double* x, double* dx);
// Two evaluations into work blocks 0 and 1; dx ends as the predictor state.
int solver_Trapzoid(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work);
// Four evaluations into work blocks 0..3; dx ends as the fourth stage's state.
int solver_RK4(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work);
// Six Dormand-Prince stages into work blocks 0..5, fifth-order weights; dx
// ends as the sixth stage's state.
int solver_RK5(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work);

FMU_HIDDEN_END

#endif
