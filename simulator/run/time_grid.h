// The output points of a run, shared by every mode: point k is start + k·h,
// computed afresh for each k (a running sum drifts), and the last point is the
// stop time. A grid is checked whole before anything runs.
#ifndef FMU_SIMULATOR_TIME_GRID_H
#define FMU_SIMULATOR_TIME_GRID_H

#include <cstdint>

constexpr uint64_t kDefaultMaxOutputPoints = 100000000;

class TimeGrid {
public:
    // Throws UsageError when the grid would have more than maxPoints points,
    // when the interval is too small to advance the time at the start or the
    // stop time, or when the numbers are not finite and increasing.
    TimeGrid(double start, double stop, double interval, uint64_t maxPoints = kDefaultMaxOutputPoints);

    double start() const { return start_; }
    double stop() const { return stop_; }
    double interval() const { return interval_; }
    // Intervals between points; there are steps() + 1 points.
    uint64_t steps() const { return steps_; }
    double time(uint64_t k) const { return k >= steps_ ? stop_ : start_ + static_cast<double>(k) * interval_; }
    // Whether the last interval is shorter than the others (beyond rounding).
    bool lastStepShort() const { return lastStepShort_; }

    // The same grid without a short last interval: it ends at the last point
    // a whole interval reaches. Throws UsageError when no interval fits.
    TimeGrid wholeStepsOnly() const;

private:
    TimeGrid() = default;
    double start_ = 0;
    double stop_ = 1;
    double interval_ = 1;
    uint64_t steps_ = 1;
    bool lastStepShort_ = false;
};

#endif
