#include "integrator.h"

namespace {

// Explicit Euler with a fixed step, shortened to land on tStop; an event
// indicator that changes sign ends the step it changed in.
class EulerIntegrator : public Integrator {
public:
    EulerIntegrator(const OdeSystem& system, double stepSize)
        : system_(system), stepSize_(stepSize), dx_(system.states), z_(system.indicators) {}

    void reset(double t, const std::vector<double>& x) override {
        t_ = t;
        segmentStart_ = t;
        if (system_.indicators > 0) system_.eventIndicators(t, x.data(), z_.data());
    }

    double advance(double tStop, std::vector<double>& x, bool* stateEvent) override {
        *stateEvent = false;
        while (t_ < tStop) {
            double h = stepSize_;
            // The last step lands on tStop exactly instead of just short of it.
            if (t_ + h >= tStop || tStop - (t_ + h) < 1e-9 * stepSize_) h = tStop - t_;
            system_.derivatives(t_, x.data(), dx_.data(), t_ == segmentStart_);
            for (size_t i = 0; i < x.size(); ++i) x[i] = dx_[i] * h + x[i];
            t_ = h == tStop - t_ ? tStop : t_ + h;
            if (system_.indicators > 0 && signChanged(x)) {
                *stateEvent = true;
                return t_;
            }
        }
        return t_;
    }

private:
    bool signChanged(const std::vector<double>& x) {
        std::vector<double> z(system_.indicators);
        system_.eventIndicators(t_, x.data(), z.data());
        bool changed = false;
        for (size_t i = 0; i < z.size(); ++i) changed = changed || ((z_[i] > 0) != (z[i] > 0));
        z_ = z;
        return changed;
    }

    OdeSystem system_;
    double stepSize_;
    double t_ = 0;
    double segmentStart_ = 0;
    std::vector<double> dx_;
    std::vector<double> z_;
};

}  // namespace

std::unique_ptr<Integrator> makeEulerIntegrator(const OdeSystem& system, double stepSize) {
    return std::make_unique<EulerIntegrator>(system, stepSize);
}
