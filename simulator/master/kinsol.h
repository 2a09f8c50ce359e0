// Algebraic loops solved with SUNDIALS' KINSOL: Newton's method with a dense
// Jacobian from difference quotients and a line search.
#ifndef FMU_SIMULATOR_MASTER_KINSOL_H
#define FMU_SIMULATOR_MASTER_KINSOL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ssp {

// f(x) = residual(x) for a loop of n unknowns; the residual may throw, and
// the solve then throws the same.
class LoopSolver {
public:
    using Residual = std::function<void(const double* x, double* f)>;
    LoopSolver(size_t n, Residual residual);
    ~LoopSolver();
    LoopSolver(const LoopSolver&) = delete;
    LoopSolver& operator=(const LoopSolver&) = delete;

    // Solves from x towards |f_i| <= tolerance * max(|x_i|, 1) for every i.
    // True when converged, with x the solution and the last evaluation of the
    // residual at x (so that whatever it set holds the solution); false with
    // *why when KINSOL gives up.
    bool solve(std::vector<double>& x, double tolerance, std::string* why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ssp

#endif
