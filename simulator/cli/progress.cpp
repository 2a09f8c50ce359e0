/*
 * Shows progress as a single terminal line that is overwritten in place. StatusLine decides once,
 * when built, whether its stream can show such a line, and otherwise ignores show(). SweepProgress
 * redraws as runs finish and RunProgress as simulated time advances; both write through a
 * StatusLine that must exist first.
 */
#include "simulator/cli/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "simulator/model/numbers.h"

namespace {

constexpr int64_t kRedrawNanoseconds = 200000000;  // five times a second at most
constexpr int64_t kQuietNanoseconds = 1000000000;  // a single run shows nothing in its first second

double secondsSince(int64_t start) { return static_cast<double>(coarseNanoseconds() - start) * 1e-9; }

}  // namespace

namespace {

// Whether the parent's descriptor `fd` is a terminal: the launcher's own
// stream when it started this process on its host.
bool parentsIsTerminal(int fd) {
    const std::string path = "/proc/" + std::to_string(::getppid()) + "/fd/" + std::to_string(fd);
    // O_NONBLOCK keeps a pipe without a reader from blocking the open, and O_NOCTTY keeps the
    // terminal from becoming this process's controlling one. Failure counts as no terminal.
    const int opened = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return false;
    const bool terminal = ::isatty(opened) == 1;
    ::close(opened);
    return terminal;
}

}  // namespace

StatusLine::StatusLine(FILE* stream, bool wanted, bool underLauncher) : stream_(stream) {
    const int fd = ::fileno(stream);
    // The parent's stream is only examined; the line still goes to our own stream.
    active_ = wanted && (::isatty(fd) == 1 || (underLauncher && parentsIsTerminal(fd)));
}

void StatusLine::show(const std::string& text) {
    if (!active_) return;
    // Back to the start of the line, the text, and the rest of the old text erased.
    std::fprintf(stream_, "\r%s\033[K", text.c_str());
    // Without a newline, a buffered stream could hold the text back.
    std::fflush(stream_);
    shown_ = true;
}

void StatusLine::clear() {
    // Makes repeated calls harmless and keeps escape codes out of streams that showed nothing.
    if (!shown_) return;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

std::string durationText(double seconds) {
    // Negative and NaN durations become 0.
    if (!(seconds >= 0)) seconds = 0;
    char text[48];
    if (seconds < 59.95) {  // what "%.1f" shows as 60.0 is a minute
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 3600) {
        // Rounding before the split carries over: 119.7 gives "2 min 00 s".
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    } else {
        const long minutes = std::lround(seconds / 60);
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string sweepProgressText(size_t done, size_t total, size_t failed, double elapsed, double sinceFirst) {
    std::string text = "sweep: " + std::to_string(done) + " of " + std::to_string(total) + " runs, " +
                       std::to_string(failed) + " failed, " + durationText(elapsed) + " elapsed";
    if (done >= 2 && done < total) {
        // The first run only starts the clock, leaving done - 1 intervals: 5 of 20 done, 8 s since
        // the first, gives 8 * 15 / 4 = 30 s.
        const double left = sinceFirst * static_cast<double>(total - done) / static_cast<double>(done - 1);
        text += ", about " + durationText(left) + " left";
    }
    return text;
}

SweepProgress::SweepProgress(StatusLine& line, size_t total) : line_(line), total_(total), start_(coarseNanoseconds()) {
    if (line_.active()) draw();
}

void SweepProgress::done(bool failed) {
    if (++done_ == 1) firstDone_ = coarseNanoseconds();
    if (failed) ++failed_;
    if (!line_.active()) return;
    // Calls within the interval are only counted, unless the line was cleared.
    if (line_.shown() && coarseNanoseconds() < nextDraw_) return;
    draw();
}

void SweepProgress::draw() {
    nextDraw_ = coarseNanoseconds() + kRedrawNanoseconds;
    line_.show(
        sweepProgressText(done_, total_, failed_, secondsSince(start_), done_ > 0 ? secondsSince(firstDone_) : 0));
}

RunProgress::RunProgress(StatusLine& line, double start, double stop)
    : RunWatch(static_cast<double>(kRedrawNanoseconds) * 1e-9),
      line_(line),
      start_(start),
      stop_(stop),
      began_(coarseNanoseconds()) {}

void RunProgress::beat(double time) {
    if (coarseNanoseconds() - began_ < kQuietNanoseconds) return;
    // An empty time span counts as complete, avoiding division by zero.
    const double share = stop_ > start_ ? (time - start_) / (stop_ - start_) : 1.0;
    line_.show("t = " + shortNumber(time) + " s of " + shortNumber(stop_) + " s (" +
               std::to_string(static_cast<int>(std::floor(100 * std::clamp(share, 0.0, 1.0)))) + " %), " +
               durationText(secondsSince(began_)) + " elapsed");
}
