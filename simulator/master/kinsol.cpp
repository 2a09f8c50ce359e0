/*
 * Finds x with residual(x) = 0 by passing the caller's function to KINSOL through C callbacks. The
 * vectors, matrix and solver memory are built once and serve repeated solves, each of which
 * refills the guess and the scales. Every evaluation leaves its point and result in shared state,
 * from which the solve judges convergence itself and sees whether the residual must run once more
 * at the solution.
 */
#include "simulator/master/kinsol.h"

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace ssp {

struct LoopSolver::Impl {
    size_t n;
    Residual residual;
    SUNContext context = nullptr;
    N_Vector x = nullptr;
    N_Vector xScale = nullptr;
    N_Vector fScale = nullptr;
    SUNMatrix matrix = nullptr;
    SUNLinearSolver linear = nullptr;
    void* memory = nullptr;
    std::exception_ptr thrown;
    std::string kinsolMessage;
    std::vector<double> lastX;  // where the residual was evaluated last
    std::vector<double> lastF;

    Impl(size_t size, Residual r) : n(size), residual(std::move(r)) {
        if (SUNContext_Create(nullptr, &context) != 0) throw Failure("KINSOL: cannot create its context");
        const auto length = static_cast<sunindextype>(n);
        x = N_VNew_Serial(length, context);
        xScale = N_VNew_Serial(length, context);
        fScale = N_VNew_Serial(length, context);
        matrix = SUNDenseMatrix(length, length, context);
        linear = x != nullptr && matrix != nullptr ? SUNLinSol_Dense(x, matrix, context) : nullptr;
        memory = KINCreate(context);
        if (x == nullptr || xScale == nullptr || fScale == nullptr || matrix == nullptr || linear == nullptr ||
            memory == nullptr) {
            // A constructor that throws gets no destructor call, so what was created so far is
            // freed here.
            release();
            throw Failure("KINSOL: out of memory");
        }
        // Installed before the set-up calls so that their failure text can reach the exception
        // below. KINSOL keeps the raw this pointer, so the object must not move.
        KINSetErrHandlerFn(memory, &Impl::errorHandler, this);
        if (KINInit(memory, &Impl::function, x) != KIN_SUCCESS || KINSetUserData(memory, this) != KIN_SUCCESS ||
            KINSetLinearSolver(memory, linear, matrix) != KIN_SUCCESS) {
            release();
            throw Failure("KINSOL: cannot be set up: " + kinsolMessage);
        }
        // A fresh Jacobian at every iteration: the loops are small, and
        // their residuals (a step of every FMU in them) may be far from linear.
        KINSetMaxSetupCalls(memory, 1);
        KINSetNumMaxIters(memory, 100);
    }

    ~Impl() { release(); }

    // Frees the context last, since the other objects were created in it. Null checks and the
    // reset pointers let it run on a half-built object, or twice.
    void release() {
        if (memory != nullptr) KINFree(&memory);
        if (linear != nullptr) SUNLinSolFree(linear);
        if (matrix != nullptr) SUNMatDestroy(matrix);
        for (N_Vector* vector : {&x, &xScale, &fScale})
            if (*vector != nullptr) N_VDestroy(*vector);
        if (context != nullptr) SUNContext_Free(&context);
        memory = nullptr;
        linear = nullptr;
        matrix = nullptr;
        x = xScale = fScale = nullptr;
    }

    void evaluate(const double* at, double* f) {
        lastX.assign(at, at + n);
        residual(at, f);
        lastF.assign(f, f + n);
    }

    // No exception crosses KINSOL's C frames: it is kept and thrown after KINSol returns.
    static int function(N_Vector u, N_Vector fval, void* userData) {
        Impl& self = *static_cast<Impl*>(userData);
        try {
            self.evaluate(N_VGetArrayPointer(u), N_VGetArrayPointer(fval));
            for (size_t i = 0; i < self.n; ++i)
                if (!std::isfinite(N_VGetArrayPointer(fval)[i])) return 1;  // recoverable: a shorter step
            return 0;
        } catch (...) {
            self.thrown = std::current_exception();
            return -1;
        }
    }

    static void errorHandler(int, const char*, const char*, char* message, void* userData) {
        static_cast<Impl*>(userData)->kinsolMessage = message != nullptr ? message : "";
    }
};

LoopSolver::LoopSolver(size_t n, Residual residual) : impl_(std::make_unique<Impl>(n, std::move(residual))) {}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
LoopSolver::~LoopSolver() = default;

bool LoopSolver::solve(std::vector<double>& x, double tolerance, std::string* why) {
    Impl& s = *impl_;
    double* values = N_VGetArrayPointer(s.x);
    double* xScale = N_VGetArrayPointer(s.xScale);
    double* fScale = N_VGetArrayPointer(s.fScale);
    for (size_t i = 0; i < s.n; ++i) {
        values[i] = x[i];
        // Scales come from the starting guess and stay fixed during the solve. A guess of 250
        // gives 1/250, so a tolerance of 1e-6 accepts a residual up to 2.5e-4; a guess of 0.01
        // counts as 1.
        const double size = std::isfinite(x[i]) ? std::max(std::fabs(x[i]), 1.0) : 1.0;
        xScale[i] = 1.0 / size;
        fScale[i] = 1.0 / size;
    }
    KINSetFuncNormTol(s.memory, tolerance);
    KINSetScaledStepTol(s.memory, tolerance * 1e-3);
    // Left in place, an earlier solve's exception would be thrown again below.
    s.thrown = nullptr;
    s.kinsolMessage.clear();
    const int flag = KINSol(s.memory, s.x, KIN_LINESEARCH, s.xScale, s.fScale);
    // Thrown before x is written, so the caller keeps its guess.
    if (s.thrown) std::rethrow_exception(s.thrown);
    for (size_t i = 0; i < s.n; ++i) x[i] = values[i];
    // Converged by the residual, whatever KINSOL's reason to stop, and with
    // the last evaluation at the solution.
    if (s.lastX != x) {
        std::vector<double> f(s.n);
        s.evaluate(x.data(), f.data());
    }
    double worst = 0;
    for (size_t i = 0; i < s.n; ++i) {
        const double scaled = std::fabs(s.lastF[i]) * fScale[i];
        // std::max(worst, NaN) would return worst and hide the NaN; infinity survives later passes
        // and fails the test.
        worst = std::isfinite(scaled) ? std::max(worst, scaled) : INFINITY;
    }
    if (worst <= tolerance) return true;
    if (why != nullptr)
        *why = (flag < 0 && !s.kinsolMessage.empty() ? s.kinsolMessage
                                                     : "the scaled residual stays at " + shortNumber(worst)) +
               " (KINSOL returned " + std::to_string(flag) + ")";
    return false;
}

}  // namespace ssp
