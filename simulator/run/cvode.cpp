/*
 * Integrates an FMU's continuous states with CVODE from one event to the next. reset loads the
 * state and tolerances and starts or restarts the solver; advance then runs it towards an output
 * time and ends early where an indicator changes sign. During a run CVODE calls the static
 * callbacks, which get back to the object through a data pointer and leave exceptions and error
 * text in pending_ and message_ for the calling method to raise. reset has to come before the
 * first advance, since the solver is set up there.
 */
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/integrator.h"

namespace {

// CVODE (BDF with a dense Newton solver) over the FMU's states. A system
// without states gets one constant dummy state, since CVODE needs at least one.
class CvodeIntegrator : public Integrator {
public:
    CvodeIntegrator(const OdeSystem& system, double relativeTolerance)
        : system_(system), size_(std::max<size_t>(system.states, 1)), relativeTolerance_(relativeTolerance) {
        if (SUNContext_Create(nullptr, &context_) != 0) throw Failure("CVODE: cannot create its context");
        y_ = N_VNew_Serial(static_cast<sunindextype>(size_), context_);
        absoluteTolerances_ = N_VNew_Serial(static_cast<sunindextype>(size_), context_);
        matrix_ = SUNDenseMatrix(static_cast<sunindextype>(size_), static_cast<sunindextype>(size_), context_);
        solver_ = SUNLinSol_Dense(y_, matrix_, context_);
        memory_ = CVodeCreate(CV_BDF, context_);
        if (y_ == nullptr || absoluteTolerances_ == nullptr || matrix_ == nullptr || solver_ == nullptr ||
            memory_ == nullptr) {
            // A constructor that throws gets no destructor call, so whatever was created so far is
            // freed here.
            release();
            throw Failure("CVODE: out of memory");
        }
        CVodeSetErrHandlerFn(memory_, &CvodeIntegrator::errorHandler, this);
    }

    ~CvodeIntegrator() override { release(); }

    void reset(double t, const std::vector<double>& x, const std::vector<double>& nominals) override {
        segmentStart_ = t;
        t_ = t;
        load(x);
        // The usual importer convention: each state's absolute tolerance is the
        // relative one times its nominal value (1 where the FMU gives none usable).
        sunrealtype* tolerances = N_VGetArrayPointer(absoluteTolerances_);
        // With a relative tolerance of 1e-4, a nominal of -50 gives 5e-3, while 0, infinity, NaN
        // or a missing entry gives 1e-4.
        for (size_t i = 0; i < size_; ++i) {
            const double nominal = i < nominals.size() ? std::fabs(nominals[i]) : 1.0;
            tolerances[i] = relativeTolerance_ * (std::isfinite(nominal) && nominal > 0 ? nominal : 1.0);
        }
        // CVodeInit is for the first start only; CVodeReInit restarts from (t, y_) and keeps the
        // linear solver, user data, step limit and root function. The tolerances are set both
        // times because the nominals may have changed.
        if (!initialized_) {
            check(CVodeInit(memory_, &CvodeIntegrator::rightHandSide, t, y_), "CVodeInit");
            check(CVodeSVtolerances(memory_, relativeTolerance_, absoluteTolerances_), "CVodeSVtolerances");
            check(CVodeSetLinearSolver(memory_, solver_, matrix_), "CVodeSetLinearSolver");
            check(CVodeSetUserData(memory_, this), "CVodeSetUserData");
            // The limit holds for one CVode call; past it the call returns a negative flag and
            // advance throws.
            check(CVodeSetMaxNumSteps(memory_, 100000), "CVodeSetMaxNumSteps");
            if (system_.indicators > 0)
                check(CVodeRootInit(memory_, static_cast<int>(system_.indicators), &CvodeIntegrator::roots),
                      "CVodeRootInit");
            initialized_ = true;
        } else {
            check(CVodeReInit(memory_, t, y_), "CVodeReInit");
            check(CVodeSVtolerances(memory_, relativeTolerance_, absoluteTolerances_), "CVodeSVtolerances");
        }
    }

    double advance(double tOut, double tStop, std::vector<double>& x, bool* stateEvent) override {
        *stateEvent = false;
        // CVODE cannot start on an interval of a few roundings (as between an
        // event and an output point right after it); the state cannot change
        // measurably over it.
        if (tOut - t_ <= 16 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(t_), std::fabs(tOut))) {
            // Near t = 1 the threshold is about 3.6e-15 s. Only t_ moves here: x and CVODE's own
            // time stay as they were.
            t_ = tOut;
            return tOut;
        }
        // CVODE steps at its own pace up to tStop and gives the state at tOut
        // by its interpolation where tOut comes before.
        check(CVodeSetStopTime(memory_, tStop), "CVodeSetStopTime");
        sunrealtype reached = 0;
        const int flag = CVode(memory_, tOut, y_, &reached, CV_NORMAL);
        // Comes before the flag test: a callback's exception also makes CVode return a negative
        // flag, and the original failure says more than that flag.
        if (pending_) std::rethrow_exception(pending_);
        if (flag < 0) {
            throw Failure("CVODE failed at t = " + shortestNumber(reached) +
                          " s: " + (message_.empty() ? CVodeGetReturnFlagName(flag) : message_));
        }
        *stateEvent = flag == CV_ROOT_RETURN;
        const sunrealtype* y = N_VGetArrayPointer(y_);
        // Copies the real states only, never the dummy; x must already have that many elements.
        for (size_t i = 0; i < system_.states; ++i) x[i] = y[i];
        // Without a root the caller's own tOut is kept, so no rounding of CVODE's time gets into
        // t_.
        t_ = flag == CV_ROOT_RETURN ? reached : tOut;
        return t_;
    }

private:
    void load(const std::vector<double>& x) {
        sunrealtype* y = N_VGetArrayPointer(y_);
        for (size_t i = 0; i < size_; ++i) y[i] = i < system_.states ? x[i] : 0.0;
    }

    void check(int flag, const char* call) {
        if (flag < 0)
            throw Failure(std::string("CVODE: ") + call +
                          " failed: " + (message_.empty() ? CVodeGetReturnFlagName(flag) : message_));
    }

    void release() {
        // The solver memory goes first, as it refers to the linear solver, matrix and vectors, and
        // the context last, as all of them were created in it.
        if (memory_ != nullptr) CVodeFree(&memory_);
        if (solver_ != nullptr) SUNLinSolFree(solver_);
        if (matrix_ != nullptr) SUNMatDestroy(matrix_);
        if (y_ != nullptr) N_VDestroy(y_);
        if (absoluteTolerances_ != nullptr) N_VDestroy(absoluteTolerances_);
        if (context_ != nullptr) SUNContext_Free(&context_);
        solver_ = nullptr;
        matrix_ = nullptr;
        y_ = nullptr;
        absoluteTolerances_ = nullptr;
    }

    // FMI failures inside the callbacks travel back as exceptions, across CVODE
    // (C code) only as a failure flag.
    static int rightHandSide(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
        auto* self = static_cast<CvodeIntegrator*>(data);
        try {
            sunrealtype* dx = N_VGetArrayPointer(ydot);
            if (self->system_.states == 0) {
                dx[0] = 0.0;
                return 0;
            }
            self->system_.derivatives(t, N_VGetArrayPointer(y), dx, t <= self->segmentStart_);
            return 0;
        } catch (...) {
            // The negative return is unrecoverable to CVODE; a positive one would make it try
            // again with a smaller step.
            self->pending_ = std::current_exception();
            return -1;
        }
    }

    static int roots(sunrealtype t, N_Vector y, sunrealtype* z, void* data) {
        auto* self = static_cast<CvodeIntegrator*>(data);
        try {
            self->system_.eventIndicators(t, N_VGetArrayPointer(y), z, t <= self->segmentStart_);
            return 0;
        } catch (...) {
            self->pending_ = std::current_exception();
            return -1;
        }
    }

    static void errorHandler(int, const char* module, const char* function, char* message, void* data) {
        auto* self = static_cast<CvodeIntegrator*>(data);
        // Keeps the latest report only, in the form "module/function: text", for check and advance
        // to put into their Failure.
        self->message_ = std::string(module) + "/" + function + ": " + message;
    }

    // A copy, but whatever its two functions capture by reference must outlive the integrator.
    OdeSystem system_;
    size_t size_;
    double relativeTolerance_;
    double segmentStart_ = 0;
    double t_ = 0;
    bool initialized_ = false;
    SUNContext context_ = nullptr;
    N_Vector y_ = nullptr;
    N_Vector absoluteTolerances_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver solver_ = nullptr;
    void* memory_ = nullptr;
    std::exception_ptr pending_;
    std::string message_;
};

}  // namespace

std::unique_ptr<Integrator> makeCvodeIntegrator(const OdeSystem& system, double relativeTolerance) {
    return std::make_unique<CvodeIntegrator>(system, relativeTolerance);
}
