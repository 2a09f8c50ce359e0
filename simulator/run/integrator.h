// Integrators for Model Exchange: fixed-step explicit Euler and CVODE.
#ifndef FMU_SIMULATOR_INTEGRATOR_H
#define FMU_SIMULATOR_INTEGRATOR_H

#include <functional>
#include <memory>
#include <vector>

// The system the FMU presents: states, their derivatives and event indicators.
struct OdeSystem {
    size_t states = 0;
    size_t indicators = 0;
    // dx = f(t, x). atSegmentStart tells that t is where the integration was
    // last reset, so that inputs that step there take their new value.
    std::function<void(double t, const double* x, double* dx, bool atSegmentStart)> derivatives;
    // z at (t, x); atSegmentStart as for the derivatives.
    std::function<void(double t, const double* x, double* z, bool atSegmentStart)> eventIndicators;
};

class Integrator {
public:
    virtual ~Integrator() = default;
    // Starts afresh from (t, x), as after an event. nominals: the FMU's nominal
    // value of each state, for the absolute tolerances.
    virtual void reset(double t, const std::vector<double>& x, const std::vector<double>& nominals) = 0;
    // Integrates towards tOut (> the current time, <= tStop) and returns the
    // time reached, with the state in x: tOut, or, with *stateEvent set, the
    // time where an event indicator changes sign, located within the
    // tolerance. The integrator may step beyond tOut and reach it by its own
    // interpolation, but never beyond tStop, where the system may change.
    virtual double advance(double tOut, double tStop, std::vector<double>& x, bool* stateEvent) = 0;
};

// Euler steps of stepSize from the last reset, the last one shortened to land
// on tOut; a sign change of an event indicator within a step is located by
// bisection to relativeTolerance × stepSize.
std::unique_ptr<Integrator> makeEulerIntegrator(const OdeSystem& system, double stepSize, double relativeTolerance);
// Absolute tolerance of each state: relativeTolerance × its nominal value.
std::unique_ptr<Integrator> makeCvodeIntegrator(const OdeSystem& system, double relativeTolerance);

#endif
