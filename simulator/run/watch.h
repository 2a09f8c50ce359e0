// The hook a run calls at every output point, which looks at the clock
// cheaply and acts a few times a second at most: the progress line, a sweep
// that stops.
#ifndef FMU_SIMULATOR_WATCH_H
#define FMU_SIMULATOR_WATCH_H

#include <time.h>

#include <cstdint>

// A monotonic clock of a few milliseconds' resolution, for a few nanoseconds a look.
inline int64_t coarseNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Called by a run at every output point with its time; beat() runs at most once a period.
class RunWatch {
public:
    explicit RunWatch(double periodSeconds)
        : period_(static_cast<int64_t>(periodSeconds * 1e9)), next_(coarseNanoseconds() + period_) {}
    virtual ~RunWatch() = default;
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void at(double time) {
        const int64_t now = coarseNanoseconds();
        if (now < next_) return;
        next_ = now + period_;
        beat(time);
    }

protected:
    // May throw to end the run (as a sweep that stops does).
    virtual void beat(double time) = 0;

private:
    int64_t period_;
    int64_t next_;
};

#endif
