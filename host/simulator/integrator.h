// Integrators for Model Exchange: fixed-step explicit Euler and CVODE.
#ifndef SIMPLETHERMAL_HOST_SIMULATOR_INTEGRATOR_H
#define SIMPLETHERMAL_HOST_SIMULATOR_INTEGRATOR_H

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
    std::function<void(double t, const double* x, double* z)> eventIndicators;
};

class Integrator {
public:
    virtual ~Integrator() = default;
    // Starts afresh from (t, x), as after an event.
    virtual void reset(double t, const std::vector<double>& x) = 0;
    // Integrates towards tStop and returns the time reached, with the state in x.
    // Returns early with *stateEvent set when an event indicator changes sign.
    virtual double advance(double tStop, std::vector<double>& x, bool* stateEvent) = 0;
};

std::unique_ptr<Integrator> makeEulerIntegrator(const OdeSystem& system, double stepSize);
std::unique_ptr<Integrator> makeCvodeIntegrator(const OdeSystem& system, double relativeTolerance);

#endif
