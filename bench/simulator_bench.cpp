// Long runs of fmu-simulator: 10^6 output points of simpleThermal by
// co-simulation and by Model Exchange with CVODE, the results CSV written,
// each on the simulator's current path and on the baseline of earlier
// versions in the same run. A benchmark, not a test: it prints a table and
// judges nothing but the target it names.
//
// Every run is the simulator's own sequence (unpack, read the model
// description, instantiate, simulate, write the CSV) in a forked process of
// its own, so that each has its own peak memory. The paths differ only in
// the settings below, which no command-line option reaches. Last, the same
// rows written alone, without the FMU, for the cost of a row.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive.h"
#include "failure.h"
#include "fmu_instance.h"
#include "options.h"
#include "results.h"
#include "simulation.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// One way of running: what it sets beyond the command line. A further
// baseline setting is one more field here, set in run() and named in kPaths.
struct Path {
    const char* name;
    bool printfRows;                // RecorderSettings::printfRows: each value through fprintf's %.16g
    bool cvodeStopsAtOutputPoints;  // Experiment::cvodeStopsAtOutputPoints: CVODE stopped at every output point
};

const Path kPaths[] = {
    {"baseline (earlier versions)", true, true},
    {"current", false, false},
};

struct Case {
    const char* name;
    std::vector<std::string> args;
};

struct Measurement {
    double seconds = 0;
    long peakKb = 0;
};

// The simulator's run in this process; the seconds it took.
double run(const Case& c, const Path& path, const std::string& interval, const std::string& csv) {
    std::vector<std::string> args = {FMU_ARCHIVE, "--input-file",  INPUT_FILE, "--output-interval",
                                     interval,    "--output-file", csv};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Clock::time_point start = Clock::now();
    const Options options = parseArguments(args);
    PreparedRun prepared;
    prepareRun(options, prepared);
    prepared.experiment.cvodeStopsAtOutputPoints = path.cvodeStopsAtOutputPoints;
    std::vector<std::string> names;
    for (const ScalarVariable* variable : prepared.experiment.recorded) names.push_back(variable->name);
    ResultRecorder results(names, csv, {.printfRows = path.printfRows});
    {
        const std::unique_ptr<FmuInstance> fmu =
            openFmu(prepared.libraryPath, prepared.libraryName, prepared.model, false, false, stderr);
        simulate(*fmu, prepared.model, prepared.experiment, results);
    }
    results.finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The run in a child process: its time through a pipe, its peak memory from wait4.
Measurement measure(const Case& c, const Path& path, const std::string& interval, const std::string& csv) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        double seconds = -1;
        try {
            seconds = run(c, path, interval, csv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s, %s: %s\n", c.name, path.name, e.what());
        }
        const bool sent = ::write(pipeEnds[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(sent && seconds >= 0 ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    Measurement m;
    const bool received = ::read(pipeEnds[0], &m.seconds, sizeof m.seconds) == sizeof m.seconds;
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the run failed: %s, %s\n", c.name, path.name);
        std::exit(1);
    }
    m.peakKb = usage.ru_maxrss;
    return m;
}

// The rows of such a run written alone, without the FMU: the seconds per row.
double writeRows(const Path& path, const std::string& csv) {
    constexpr int kRows = 1000001;
    ResultRecorder results({"y"}, csv, {.printfRows = path.printfRows});
    std::vector<double> row(2);
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < kRows; ++k) {
        row[0] = k * 1e-5;
        row[1] = 20 + row[0] * 10 / 3;
        results.record(row);
    }
    results.finish();
    return std::chrono::duration<double>(Clock::now() - start).count() / kRows;
}

}  // namespace

int main() {
    const TempDir dir("simulator-bench-");
    const std::string csv = dir.path() + "/results.csv";
    const std::vector<Case> cases = {
        {"co-simulation", {}},
        {"Model Exchange, CVODE", {"--interface-type", "me"}},
    };
    const int repeats = 5;
    constexpr size_t kPathCount = std::size(kPaths);
    std::printf(
        "simpleThermal from 0 to 10 s with the shipped input profile, output interval 1e-5 s (1 000 001 output\n"
        "points, the results CSV written), best of %d, each path in its own process, the paths taking turns:\n\n",
        repeats);
    std::printf("| run |");
    for (const Path& path : kPaths) std::printf(" %s |", path.name);
    std::printf(" ratio | target | peak memory, %s / current | current at 10^4 points |\n", kPaths[0].name);
    std::printf("|---|");
    for (size_t p = 0; p < kPathCount; ++p) std::printf("---:|");
    std::printf("---:|---|---:|---:|\n");
    for (const Case& c : cases) {
        Measurement best[kPathCount];
        for (Measurement& m : best) m.seconds = 1e9;
        for (int r = 0; r < repeats; ++r) {
            for (size_t p = 0; p < kPathCount; ++p) {
                const Measurement m = measure(c, kPaths[p], "1e-5", csv);
                best[p].seconds = std::min(best[p].seconds, m.seconds);
                best[p].peakKb = std::max(best[p].peakKb, m.peakKb);
            }
        }
        // Memory does not grow with the run: the same run of a hundredth of the points.
        const Measurement small = measure(c, kPaths[kPathCount - 1], "1e-3", csv);
        const double ratio = best[kPathCount - 1].seconds / best[0].seconds;
        std::printf("| %s |", c.name);
        for (const Measurement& m : best) std::printf(" %.3f s |", m.seconds);
        std::printf(" %.2f | <= 0.5: %s | %.1f / %.1f MB | %.1f MB |\n", ratio, ratio <= 0.5 ? "met" : "missed",
                    best[0].peakKb / 1024.0, best[kPathCount - 1].peakKb / 1024.0, small.peakKb / 1024.0);
    }
    double perRow[kPathCount];
    for (double& seconds : perRow) seconds = 1e9;
    for (int r = 0; r < repeats; ++r)
        for (size_t p = 0; p < kPathCount; ++p) perRow[p] = std::min(perRow[p], writeRows(kPaths[p], csv));
    std::printf("| writing a row (time, y) alone |");
    for (const double seconds : perRow) std::printf(" %.0f ns |", 1e9 * seconds);
    std::printf(" %.2f | | | |\n", perRow[kPathCount - 1] / perRow[0]);
    return 0;
}
