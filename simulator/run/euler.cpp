#include <cmath>
#include <cstdint>
#include <string>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/integrator.h"

namespace {

// Explicit Euler with a fixed step. The time of step j after a reset is
// t0 + j·h, never a running sum, so the steps keep their size over any run.
class EulerIntegrator : public Integrator {
public:
    EulerIntegrator(const OdeSystem& system, double stepSize, double relativeTolerance)
        : system_(system),
          stepSize_(stepSize),
          eventTolerance_(relativeTolerance * stepSize),
          dx_(system.states),
          z_(system.indicators),
          zNext_(system.indicators),
          xTrial_(system.states) {}

    void reset(double t, const std::vector<double>& x, const std::vector<double>&) override {
        t_ = t;
        segmentStart_ = t;
        stepsTaken_ = 0;
        if (system_.indicators > 0) system_.eventIndicators(t, x.data(), z_.data(), true);
    }

    // Every output point is a step's end: the steps land on tOut, whatever lies beyond.
    double advance(double tOut, double, std::vector<double>& x, bool* stateEvent) override {
        *stateEvent = false;
        while (t_ < tOut) {
            double next = segmentStart_ + static_cast<double>(stepsTaken_ + 1) * stepSize_;
            // The last step lands on tOut exactly instead of just short of it.
            if (next >= tOut || tOut - next < 1e-9 * stepSize_) next = tOut;
            if (!(next > t_))
                throw Failure("Euler: the step does not advance the time at t = " + shortestNumber(t_) + " s");
            const double h = next - t_;
            system_.derivatives(t_, x.data(), dx_.data(), t_ == segmentStart_);
            if (system_.indicators > 0) {
                at(h, x);
                system_.eventIndicators(next, xTrial_.data(), zNext_.data(), false);
                if (signChanged(zNext_)) {
                    locate(h, next, x);
                    *stateEvent = true;
                    return t_;
                }
                z_.swap(zNext_);
            }
            for (size_t i = 0; i < x.size(); ++i) x[i] = dx_[i] * h + x[i];
            t_ = next;
            ++stepsTaken_;
        }
        return t_;
    }

private:
    // The Euler state a time tau into the current step, in xTrial_.
    void at(double tau, const std::vector<double>& x) {
        for (size_t i = 0; i < x.size(); ++i) xTrial_[i] = dx_[i] * tau + x[i];
    }

    bool signChanged(const std::vector<double>& z) const {
        for (size_t i = 0; i < z.size(); ++i)
            if ((z_[i] > 0) != (z[i] > 0)) return true;
        return false;
    }

    // Bisects the step for the first time where an indicator has changed its
    // sign, and moves there: the state is the Euler line's at that time.
    void locate(double h, double next, std::vector<double>& x) {
        double before = 0;  // no indicator changed yet
        double after = h;   // one has
        while (after - before > eventTolerance_) {
            const double middle = before + (after - before) / 2;
            if (!(middle > before && middle < after)) break;  // no double between them
            at(middle, x);
            system_.eventIndicators(t_ + middle, xTrial_.data(), zNext_.data(), false);
            (signChanged(zNext_) ? after : before) = middle;
        }
        at(after, x);
        x = xTrial_;
        const double t = after == h ? next : t_ + after;
        system_.eventIndicators(t, x.data(), z_.data(), false);
        t_ = t;
    }

    OdeSystem system_;
    double stepSize_;
    double eventTolerance_;
    double t_ = 0;
    double segmentStart_ = 0;
    uint64_t stepsTaken_ = 0;
    std::vector<double> dx_;
    std::vector<double> z_;
    std::vector<double> zNext_;
    std::vector<double> xTrial_;
};

}  // namespace

std::unique_ptr<Integrator> makeEulerIntegrator(const OdeSystem& system, double stepSize, double relativeTolerance) {
    return std::make_unique<EulerIntegrator>(system, stepSize, relativeTolerance);
}
