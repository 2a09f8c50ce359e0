/*
 * Turns a run's start, stop and output interval into a count of steps, from which time(k) computes
 * each point. The constructor rejects bad input by throwing, and wholeStepsOnly derives a
 * shortened copy for an FMU that needs equal steps.
 */
#include "simulator/run/time_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// The distance from t to the next larger double.
double spacing(double t) {
    const double magnitude = std::fabs(t);
    return std::nextafter(magnitude, INFINITY) - magnitude;
}

}  // namespace

TimeGrid::TimeGrid(double start, double stop, double interval, uint64_t maxPoints)
    : start_(start), stop_(stop), interval_(interval) {
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(interval))
        throw UsageError("the start time, stop time and output interval must be finite numbers");
    if (!(stop > start))
        throw UsageError("the stop time " + shortNumber(stop) + " is not after the start time " + shortNumber(start));
    if (!(interval > 0)) throw UsageError("the output interval must be positive");
    // Grid points a few roundings apart could coincide or run backwards.
    for (const double t : {start, stop}) {
        // Doubles lie furthest apart at the end with the larger magnitude, so testing both ends
        // covers the whole range. Near t = 1e9 they are about 1.19e-7 apart, so the interval must
        // be at least about 4.77e-7.
        if (interval < 4 * spacing(t))
            throw UsageError("the output interval " + shortNumber(interval) + " s does not advance the time at t = " +
                             shortNumber(t) + " s, where doubles are " + shortNumber(spacing(t)) + " s apart");
    }
    const double span = (stop - start) / interval;  // may be infinite when stop - start overflows
    // A span within rounding of a whole number of intervals ends with a whole one.
    const bool whole = std::round(span) >= 1 && std::fabs(span - std::round(span)) <= 1e-9 * std::max(1.0, span);
    // From 0 to 1 by 0.3 the span is 3.33, giving 4 steps with the last one short. A tiny span
    // such as 1e-10 rounds to 0, fails the test for at least 1 and becomes one short step, not
    // none.
    const double steps = whole ? std::round(span) : std::ceil(span);
    // Negated so that an infinite count also throws, before the cast to an integer that could not
    // hold it.
    if (!(steps + 1 <= static_cast<double>(maxPoints)))
        throw UsageError("the output interval " + shortNumber(interval) + " s gives " + shortNumber(steps + 1) +
                         " output points from " + shortNumber(start) + " to " + shortNumber(stop) +
                         " s, more than the limit of " + std::to_string(maxPoints) + " (--max-output-points)");
    steps_ = static_cast<uint64_t>(steps);
    lastStepShort_ = !whole;
}

TimeGrid TimeGrid::wholeStepsOnly() const {
    if (!lastStepShort_) return *this;
    if (steps_ < 2)
        throw UsageError("the output interval " + shortNumber(interval_) + " s is longer than the run from " +
                         shortNumber(start_) + " to " + shortNumber(stop_) +
                         " s, and the FMU cannot shorten a communication step");
    TimeGrid grid = *this;
    grid.steps_ = steps_ - 1;
    // Moved back because time() returns stop_ for the last point: 0 to 1 by 0.3 now ends at 0.9
    // after 3 steps.
    grid.stop_ = start_ + static_cast<double>(grid.steps_) * interval_;
    grid.lastStepShort_ = false;
    return grid;
}
