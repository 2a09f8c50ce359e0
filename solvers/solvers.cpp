// Explicit one-step integrators. Sums and products are written in the order
// they must be evaluated (the frame is built with -ffp-contract=off), which
// fixes every floating-point result.
#include "solvers/solvers.h"

// Advances nx states over one step of size h by calling UpdateIODer for one or more stages and
// adding the weighted stage derivatives to x. takeOneStep picks the solver by index. The
// multi-stage solvers keep each stage's derivative in its own nx-long block of work and build the
// stage states in dx, so x holds the old states until the last loop. Later stage times go through
// a local variable, which leaves the caller's time as it was.
const char* const solverNames[4] = {"Euler_Explicit", "RK4", "RK5", "Trapezoid"};

namespace {

// Dormand-Prince 5(4): nodes, stage coefficients and fifth-order weights.
// Each quotient of two exact doubles is the double nearest the fraction.
constexpr double c2 = 1.0 / 5.0, c3 = 3.0 / 10.0, c4 = 4.0 / 5.0, c5 = 8.0 / 9.0;
// Each row of stage coefficients adds up to its node: a31 + a32 = 3/40 + 9/40 = 3/10 = c3.
constexpr double a21 = 1.0 / 5.0;
constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
constexpr double a41 = 44.0 / 45.0, a42 = -56.0 / 15.0, a43 = 32.0 / 9.0;
constexpr double a51 = 19372.0 / 6561.0, a52 = -25360.0 / 2187.0, a53 = 64448.0 / 6561.0, a54 = -212.0 / 729.0;
constexpr double a61 = 9017.0 / 3168.0, a62 = -355.0 / 33.0, a63 = 46732.0 / 5247.0, a64 = 49.0 / 176.0,
                 a65 = -5103.0 / 18656.0;
// The weights add up to 1, so a constant derivative moves x by exactly its value times h, apart
// from rounding.
constexpr double b1 = 35.0 / 384.0, b3 = 500.0 / 1113.0, b4 = 125.0 / 192.0, b5 = -2187.0 / 6784.0, b6 = 11.0 / 84.0;

}  // namespace

int takeOneStep(Component* comp, uint32_t solverIndex, double* time, double h, int32_t nx, double* x, double* dx,
                double* work) {
    // The labels must agree with solverNames and solverWorkspaceBlocks: index 2, for example,
    // writes six blocks of work.
    switch (solverIndex) {
        case 1:
            return solver_RK4(comp, time, h, nx, x, dx, work);
        case 2:
            return solver_RK5(comp, time, h, nx, x, dx, work);
        case 3:
            return solver_Trapzoid(comp, time, h, nx, x, dx, work);
        default:
            return solver_Euler(comp, time, h, nx, x, dx);
    }
}

// With x = 20, a derivative of 2 and h = 1, x becomes 22. All derivatives are in before the loop
// changes the first state.
int solver_Euler(Component* comp, double* time, double h, int32_t nx, double* x, double* dx) {
    UpdateIODer(comp, time, x, dx);
    for (int32_t i = 0; i < nx; ++i) x[i] = dx[i] * h + x[i];
    return 0;
}

int solver_Trapzoid(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work) {
    double* k1 = work;
    double* k2 = work + nx;
    UpdateIODer(comp, time, x, k1);
    double ts = *time + h;
    // The predictor goes to dx because the final sum still needs the old x.
    for (int32_t i = 0; i < nx; ++i) dx[i] = k1[i] * h + x[i];
    UpdateIODer(comp, &ts, dx, k2);
    // With k1 = 2, k2 = 4 and h = 0.5, x grows by 6 * 0.5 / 2 = 1.5.
    for (int32_t i = 0; i < nx; ++i) x[i] = (k2[i] + k1[i]) * h / 2 + x[i];
    return 0;
}

int solver_RK4(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work) {
    double* k1 = work;
    double* k2 = work + nx;
    double* k3 = work + 2 * nx;
    double* k4 = work + 3 * nx;
    const double t = *time;
    UpdateIODer(comp, time, x, k1);
    // The second and third stages share this midpoint time.
    double ts = h / 2 + t;
    for (int32_t i = 0; i < nx; ++i) dx[i] = 0.5 * k1[i] * h + x[i];
    UpdateIODer(comp, &ts, dx, k2);
    for (int32_t i = 0; i < nx; ++i) dx[i] = 0.5 * k2[i] * h + x[i];
    UpdateIODer(comp, &ts, dx, k3);
    ts = t + h;
    for (int32_t i = 0; i < nx; ++i) dx[i] = k3[i] * h + x[i];
    UpdateIODer(comp, &ts, dx, k4);
    // Weights 1, 2, 2, 1 over 6; the doubling is written as a sum.
    for (int32_t i = 0; i < nx; ++i) x[i] = (h / 6) * (((k1[i] + (k2[i] + k2[i])) + (k3[i] + k3[i])) + k4[i]) + x[i];
    return 0;
}

int solver_RK5(Component* comp, double* time, double h, int32_t nx, double* x, double* dx, double* work) {
    double* k1 = work;
    double* k2 = work + nx;
    double* k3 = work + 2 * nx;
    double* k4 = work + 3 * nx;
    double* k5 = work + 4 * nx;
    double* k6 = work + 5 * nx;
    const double t = *time;
    UpdateIODer(comp, time, x, k1);

    // With t = 1 and h = 0.5 the second stage sits at 1.1.
    double ts = c2 * h + t;
    for (int32_t j = 0; j < nx; ++j) dx[j] = (a21 * k1[j]) * h + x[j];
    UpdateIODer(comp, &ts, dx, k2);

    ts = c3 * h + t;
    for (int32_t j = 0; j < nx; ++j) dx[j] = (a31 * k1[j] + a32 * k2[j]) * h + x[j];
    UpdateIODer(comp, &ts, dx, k3);

    ts = c4 * h + t;
    for (int32_t j = 0; j < nx; ++j) dx[j] = ((a41 * k1[j] + a42 * k2[j]) + a43 * k3[j]) * h + x[j];
    UpdateIODer(comp, &ts, dx, k4);

    ts = c5 * h + t;
    for (int32_t j = 0; j < nx; ++j) dx[j] = (((a51 * k1[j] + a52 * k2[j]) + a53 * k3[j]) + a54 * k4[j]) * h + x[j];
    UpdateIODer(comp, &ts, dx, k5);

    // The sixth stage lies at the end of the step, so it needs no node constant.
    ts = t + h;
    for (int32_t j = 0; j < nx; ++j)
        dx[j] = ((((a61 * k1[j] + a62 * k2[j]) + a63 * k3[j]) + a64 * k4[j]) + a65 * k5[j]) * h + x[j];
    UpdateIODer(comp, &ts, dx, k6);

    // k2 has weight 0 and stays out of the sum.
    for (int32_t j = 0; j < nx; ++j)
        x[j] = ((((b1 * k1[j] + b3 * k3[j]) + b4 * k4[j]) + b5 * k5[j]) + b6 * k6[j]) * h + x[j];
    return 0;
}
