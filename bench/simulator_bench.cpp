// Long runs of fmu-simulator: 10^6 output points of simpleThermal by
// co-simulation and by Model Exchange with CVODE, the results CSV written,
// each on the simulator's current path and on the baseline of earlier
// versions in the same run. A benchmark, not a test: it prints a table and
// judges nothing but the target it names.
//
// Every run is the simulator's own sequence (unpack, read the model
// description, instantiate, simulate, write the CSV) in a forked process of
// its own, so that each has its own peak memory. The paths differ only in
// the settings below, which no command-line option reaches. Then the same
// rows written alone, without the FMU, for the cost of a row. Last, the
// current path on an FMI 3.0 FMU against the same model in FMI 2.0, per
// output point: simpleThermal's 3.0 archive where the build makes one, else
// the strict test FMU in both versions.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(STRICT3_SO)
#include <zip.h>
#endif

#include "simulator/cli/options.h"
#include "simulator/cli/simulator.h"
#include "simulator/files/archive.h"
#include "simulator/files/results.h"
#include "simulator/model/failure.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/simulation.h"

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
    std::string fmu = FMU_ARCHIVE;
    std::string input = INPUT_FILE;  // none when empty
};

struct Measurement {
    double seconds = 0;
    long peakKb = 0;
};

// The simulator's run in this process; the seconds it took.
double run(const Case& c, const Path& path, const std::string& interval, const std::string& csv) {
    std::vector<std::string> args = {c.fmu, "--output-interval", interval, "--output-file", csv};
    if (!c.input.empty()) args.insert(args.end(), {"--input-file", c.input});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Clock::time_point start = Clock::now();
    const Options options = parseArguments(args);
    PreparedRun prepared;
    prepareRun(options, prepared);
    prepared.experiment.cvodeStopsAtOutputPoints = path.cvodeStopsAtOutputPoints;
    std::vector<std::string> names;
    for (const ScalarVariable* variable : prepared.experiment.recorded) names.push_back(variable->name);
    ResultRecorder results(names, csv, {.printfRows = path.printfRows}, columnTypes(prepared.experiment.recorded));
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

#if defined(STRICT3_SO) && !defined(FMU3_ARCHIVE)
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test library and its model description as an FMU, in its version's binaries folder.
std::string packFmu(const std::string& dir, const std::string& name, const std::string& library,
                    const std::string& description, const std::string& platform) {
    const std::string path = dir + "/" + name + ".fmu";
    const std::string xml = readAll(description), so = readAll(library);
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    const std::pair<std::string, const std::string*> entries[] = {{"modelDescription.xml", &xml},
                                                                  {"binaries/" + platform + "/" + name + ".so", &so}};
    for (const auto& [entry, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content->data(), content->size(), 0);
        if (archive == nullptr || zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) std::exit(1);
    }
    if (zip_close(archive) != 0) std::exit(1);
    return path;
}
#endif

// The current path on the same model in FMI 2.0 and 3.0: the best of a few
// runs each, per output point.
void versions([[maybe_unused]] const std::string& dir, const std::string& csv, int repeats) {
#if defined(FMU3_ARCHIVE)
    const std::string two = FMU_ARCHIVE, three = FMU3_ARCHIVE, input = INPUT_FILE;
    const char* model = "simpleThermal with the shipped input profile, from 0 to 10 s";
    const std::string interval = "1e-5";
    const double points = 1000001;
#elif defined(STRICT3_SO)
    const std::string two = packFmu(dir, "testStrict", STRICT2_SO, STRICT2_XML, "linux64");
    const std::string three = packFmu(dir, "testStrict3", STRICT3_SO, STRICT3_XML, "x86_64-linux");
    const std::string input;
    const char* model = "the strict test FMU (simpleThermal's FMI 3.0 archive is not built), u = 1, from 0 to 1 s";
    const std::string interval = "1e-6";
    const double points = 1000001;
#else
    (void)dir, (void)csv, (void)repeats;
    std::printf("\nFMI 3.0 against 2.0: no FMI 3.0 FMU in this build (it needs simpleThermal_fmi3 or the tests)\n");
    return;
#endif
#if defined(FMU3_ARCHIVE) || defined(STRICT3_SO)
    std::printf("\nFMI 3.0 against 2.0, the current path, %s, output interval %s s (%.0f output points):\n\n", model,
                interval.c_str(), points);
    std::printf(
        "| run | FMI 2.0 | FMI 3.0 | 2.0 per point | 3.0 per point | 3.0 / 2.0 |\n|---|---:|---:|---:|---:|---:|\n");
    // The strict FMU records the outputs both versions have (3.0's also counts its step events).
    const std::vector<std::string> start = input.empty() ? std::vector<std::string>{"--start-value",
                                                                                    "u",
                                                                                    "1",
                                                                                    "--output-variable",
                                                                                    "x",
                                                                                    "--output-variable",
                                                                                    "dOut",
                                                                                    "--output-variable",
                                                                                    "switchTime",
                                                                                    "--output-variable",
                                                                                    "switches",
                                                                                    "--output-variable",
                                                                                    "timeEvents",
                                                                                    "--output-variable",
                                                                                    "on"}
                                                         : std::vector<std::string>{};
    for (const auto& [name, extra] : {std::pair<const char*, std::vector<std::string>>{"co-simulation", {}},
                                      {"Model Exchange, CVODE", {"--interface-type", "me"}}}) {
        std::vector<std::string> args = start;
        args.insert(args.end(), extra.begin(), extra.end());
        const Case a{name, args, two, input}, b{name, args, three, input};
        double best[2] = {1e9, 1e9};
        for (int r = 0; r < repeats; ++r) {
            best[0] = std::min(best[0], measure(a, kPaths[std::size(kPaths) - 1], interval, csv).seconds);
            best[1] = std::min(best[1], measure(b, kPaths[std::size(kPaths) - 1], interval, csv).seconds);
        }
        std::printf("| %s | %.3f s | %.3f s | %.0f ns | %.0f ns | %.2f |\n", name, best[0], best[1],
                    1e9 * best[0] / points, 1e9 * best[1] / points, best[1] / best[0]);
    }
#endif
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
    versions(dir.path(), csv, repeats);
    return 0;
}
