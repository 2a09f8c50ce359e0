// Ends a run that never lets time advance: too many events in a row within a
// span of time too small to matter; and a run of more events than the limit
// allows, as of an FMU that chatters at ever-advancing times. Shared by the
// Model Exchange run of one FMU and that of a system.
#ifndef FMU_SIMULATOR_EVENT_COUNTER_H
#define FMU_SIMULATOR_EVENT_COUNTER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

class EventCounter {
public:
    // who: what asks for the events, for the messages ("the FMU", "the system").
    EventCounter(double interval, uint64_t limit, std::string who = "the FMU")
        : interval_(interval), limit_(limit), who_(std::move(who)) {}

    // Events closer than a billionth of the output interval (or than a
    // trillionth of the time itself, where that is more) count as one time.
    void count(double t) {
        const double resolution = std::max(1e-9 * interval_, 1e-12 * std::fabs(t));
        if (!(t - anchor_ <= resolution)) {
            anchor_ = t;
            inARow_ = 0;
        }
        if (++inARow_ > kInARow)
            throw Failure(who_ + " does not let time advance: " + std::to_string(kInARow) +
                          " events in a row at t = " + shortestNumber(anchor_) + " s");
        if (++total_ > limit_)
            throw Failure(who_ + " asked for more than " + std::to_string(limit_) +
                          " events by t = " + shortestNumber(t) + " s (--max-events)");
    }

private:
    static constexpr int kInARow = 1000;
    double interval_;
    uint64_t limit_;
    std::string who_;
    uint64_t total_ = 0;
    double anchor_ = -std::numeric_limits<double>::infinity();
    int inARow_ = 0;
};

#endif
