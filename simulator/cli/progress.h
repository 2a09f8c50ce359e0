// Progress of long work on a terminal: one line on stderr, rewritten in
// place, for a sweep's runs and for a single long run.
#ifndef FMU_SIMULATOR_PROGRESS_H
#define FMU_SIMULATOR_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "simulator/run/watch.h"

// One line on a terminal, rewritten in place. Inactive, it shows nothing:
// when the stream is not a terminal, or when it is not wanted (--quiet).
// Under an MPI launcher, which passes a rank's stderr on through a pipe, the
// terminal is the launcher's: its stream of the same number.
class StatusLine {
public:
    StatusLine(FILE* stream, bool wanted, bool underLauncher = false);
    ~StatusLine() { clear(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool active() const { return active_; }
    bool shown() const { return shown_; }
    void show(const std::string& text);
    // Takes the line away, so that other output starts on a clean line.
    void clear();

private:
    FILE* stream_;
    bool active_;
    bool shown_ = false;
};

// "4.2 s", "3 min 05 s", "2 h 10 min"
std::string durationText(double seconds);

// "sweep: 120 of 1000 runs, 1 failed, 4.2 s elapsed, about 30 s left". The
// estimate takes the pace since the first run was done (sinceFirst seconds
// ago), so that the start-up does not count as runs; none before two are done.
std::string sweepProgressText(size_t done, size_t total, size_t failed, double elapsed, double sinceFirst);

// A sweep's progress: redrawn as runs are done, at most a few times a second.
class SweepProgress {
public:
    SweepProgress(StatusLine& line, size_t total);
    // A run delivered; failed when it ended early or went non-finite.
    void done(bool failed);
    // Before other output on the terminal: the line is drawn again by the next done().
    void clear() { line_.clear(); }

private:
    void draw();
    StatusLine& line_;
    size_t total_;
    size_t done_ = 0;
    size_t failed_ = 0;
    int64_t start_;
    int64_t firstDone_ = 0;
    int64_t nextDraw_ = 0;
};

// A single run's progress once it has lasted a second: "t = 12.5 s of 100 s (12 %), 3.1 s elapsed".
class RunProgress : public RunWatch {
public:
    RunProgress(StatusLine& line, double start, double stop);

protected:
    void beat(double time) override;

private:
    StatusLine& line_;
    double start_;
    double stop_;
    int64_t began_;
};

#endif
