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
// rows written alone, without the FMU, for the cost of a row. Then the
// current path on an FMI 3.0 FMU against the same model in FMI 2.0, per
// output point: simpleThermal's 3.0 archive where the build makes one, else
// the strict test FMU in both versions.
//
// Then the instructions of an output point, counted by callgrind, of the
// built fmu-simulator in each mode and FMI version, against the budgets in
// simulator_instructions.txt beside this file; with --instructions that part
// alone, ending with 1 when a count exceeds its budget by more than 3 % (CI's
// check). Last, when FMUSIM names another importer's binary, the wall time of
// both side by side on the same command line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

// ---- instructions per output point ----

// glibc picks its string and memory functions (and some of libm) by the CPU's
// features; pinned to the plain x86-64 ones and to fixed cache sizes, the
// counts are the same on any x86-64 machine with the same build and libraries.
const char kPinnedTunables[] =
    "glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX2,-AVX,-FMA,-FMA4,-BMI1,-BMI2,-LZCNT,-MOVBE,"
    "-POPCNT,-SSE4_2,-SSE4_1,-SSSE3,-ERMS,-FSRM,-RTM,-AVX_Fast_Unaligned_Load,-Fast_Unaligned_Copy,"
    "-Prefer_No_VZEROUPPER,-Prefer_ERMS,-Prefer_FSRM:glibc.cpu.x86_data_cache_size=0x8000:"
    "glibc.cpu.x86_shared_cache_size=0x100000:glibc.cpu.x86_non_temporal_threshold=0xc0000";

// The main job's runs: its input, and Model Exchange with heatCapacity = 4.
struct Mode {
    const char* key;  // in the budgets file
    const char* name;
    std::vector<std::string> args;
};

const Mode kModes[] = {
    {"cs", "co-simulation", {}},
    {"me-cvode", "Model Exchange, CVODE", {"--interface-type", "me", "--start-value", "heatCapacity", "4"}},
    {"me-euler",
     "Model Exchange, Euler",
     {"--interface-type", "me", "--start-value", "heatCapacity", "4", "--solver", "euler"}},
};

// Two run lengths from 0 to 10 s: the difference is what the output points cost, start-up left out.
struct Length {
    const char* interval;
    double points;
};
const Length kShort{"1e-3", 10001}, kLong{"2e-4", 50001};

// The command line of a run of the FMU, the FMU last.
std::vector<std::string> commandLine(const std::string& program, const std::string& fmu, const Mode& mode,
                                     const std::string& interval, const std::string& csv) {
    std::vector<std::string> args = {program,  "--input-file",  INPUT_FILE, "--output-interval",
                                     interval, "--output-file", csv};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    args.push_back(fmu);
    return args;
}

// Runs a program, its output to /dev/null, with GLIBC_TUNABLES pinned when asked; whether it exited with 0.
bool runQuietly(const std::vector<std::string>& args, bool pinned) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (pinned) ::setenv("GLIBC_TUNABLES", kPinnedTunables, 1);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The instructions callgrind counts in one run: all of them, and those in the
// FMU's own library (an object unpacked under binaries/); total -1 when it fails.
struct Count {
    double total = -1;
    double fmu = 0;
};

// Sums callgrind's self costs by object: "ob=" names the object of the cost
// lines that follow ("(id) name" the first time, "(id)" after, as "cob=" may
// name it first); the line after "calls=" is a call's inclusive cost, which
// belongs to the callee and is left out.
Count readCallgrind(const std::string& path) {
    std::map<std::string, std::string> names;
    std::ifstream in(path);
    std::string line, object;
    bool callCost = false;
    Count count;
    double sum = 0;
    while (std::getline(in, line)) {
        if (line.rfind("ob=", 0) == 0 || line.rfind("cob=", 0) == 0) {
            const std::string value = line.substr(line.find('=') + 1);
            std::string name = value;
            if (!value.empty() && value[0] == '(') {
                const size_t close = value.find(')');
                const std::string id = value.substr(0, close + 1);
                if (close + 2 <= value.size()) names[id] = value.substr(std::min(close + 2, value.size()));
                name = names[id];
            }
            if (line[0] == 'o') object = name;
        } else if (line.rfind("calls=", 0) == 0) {
            callCost = true;
        } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' ||
                                     line[0] == '-' || line[0] == '*')) {
            if (callCost) {
                callCost = false;
                continue;
            }
            const double cost = std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
            sum += cost;
            if (object.find("/binaries/") != std::string::npos) count.fmu += cost;
        } else if (line.rfind("summary: ", 0) == 0) {
            count.total = std::strtod(line.c_str() + 9, nullptr);
        }
    }
    if (count.total != sum) count.total = -1;  // a file this reader does not understand
    return count;
}

Count countInstructions(const std::string& dir, const std::string& fmu, const Mode& mode, const Length& length) {
    const std::string out = dir + "/callgrind.out";
    std::vector<std::string> args = {VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + out};
    const std::vector<std::string> run = commandLine(SIMULATOR, fmu, mode, length.interval, dir + "/counted.csv");
    args.insert(args.end(), run.begin(), run.end());
    args.push_back("--quiet");
    if (!runQuietly(args, true)) return {};
    return readCallgrind(out);
}

// key and FMI version ("cs 2.0") -> instructions per output point, from the budgets file.
std::map<std::string, double> readBudgets() {
    std::map<std::string, double> budgets;
    std::ifstream in(BUDGETS_FILE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, version;
        double budget = 0;
        if (line.empty() || line[0] == '#' || !(words >> key >> version >> budget)) continue;
        budgets[key + " " + version] = budget;
    }
    return budgets;
}

// The table of instructions per output point; false when one exceeds its budget
// by more than 3 %, or the simulator's own instructions (all but the FMU's) on
// the 3.0 path exceed those on the 2.0 path by more than 5 %.
bool instructionsPerPoint(const std::string& dir) {
    std::printf(
        "\nInstructions per output point (callgrind, GLIBC_TUNABLES pinned), the main job's runs from 0 to 10 s:\n"
        "(instructions at %.0f points - at %.0f points) / %.0f; budgets from bench/simulator_instructions.txt\n\n",
        kLong.points, kShort.points, kLong.points - kShort.points);
    if (access(VALGRIND, X_OK) != 0) {
        std::printf("not counted: valgrind is not installed (Debian package valgrind)\n");
        return false;
    }
    const std::map<std::string, double> budgets = readBudgets();
    const std::pair<const char*, std::string> versions[] = {{"2.0", FMU_ARCHIVE}, {"3.0", FMU3_ARCHIVE_OR_EMPTY}};
    bool held = true;
    std::printf(
        "| run | FMI 2.0 | budget | FMI 3.0 | budget | 3.0 / 2.0 | in the FMU, 2.0 / 3.0 | the simulator's own, "
        "3.0 / 2.0 |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Mode& mode : kModes) {
        std::printf("| %s |", mode.name);
        double perPoint[2] = {0, 0}, inFmu[2] = {0, 0};
        for (size_t v = 0; v < std::size(versions); ++v) {
            const auto& [version, fmu] = versions[v];
            if (fmu.empty()) {
                std::printf(" not built | |");
                continue;
            }
            const Count a = countInstructions(dir, fmu, mode, kShort), b = countInstructions(dir, fmu, mode, kLong);
            if (a.total < 0 || b.total < 0) {
                std::printf(" the run failed | |");
                held = false;
                continue;
            }
            perPoint[v] = (b.total - a.total) / (kLong.points - kShort.points);
            inFmu[v] = (b.fmu - a.fmu) / (kLong.points - kShort.points);
            const auto budget = budgets.find(std::string(mode.key) + " " + version);
            if (budget == budgets.end()) {
                std::printf(" %.0f | none |", perPoint[v]);
                held = false;
                continue;
            }
            const bool within = perPoint[v] <= budget->second * 1.03;
            held = held && within;
            std::printf(" %.0f | %.0f%s |", perPoint[v], budget->second, within ? "" : ": exceeded by more than 3 %");
        }
        if (perPoint[0] > 0 && perPoint[1] > 0) {
            const double own = (perPoint[1] - inFmu[1]) / (perPoint[0] - inFmu[0]);
            held = held && own <= 1.05;
            std::printf(" %.3f | %.0f / %.0f | %.3f%s |\n", perPoint[1] / perPoint[0], inFmu[0], inFmu[1], own,
                        own <= 1.05 ? "" : ": beyond 1.05");
        } else {
            std::printf(" | | |\n");
        }
    }
    std::printf("\n%s\n",
                held ? "every count within its budget"
                     : "a count beyond its budget: a faster path, or a commit that raises the budget and says why");
    return held;
}

// The wall time of our simulator and another importer on the same command line, 10^6 output points.
void sideBySide(const std::string& dir) {
    const char* other = std::getenv("FMUSIM");
    std::printf("\nSide by side with another importer (FMUSIM), 10^6 output points, best of 3:\n");
    if (other == nullptr || *other == '\0') {
        std::printf("skipped: FMUSIM names no importer's binary\n");
        return;
    }
    if (access(other, X_OK) != 0) {
        std::printf("skipped: FMUSIM (%s) is not an executable file\n", other);
        return;
    }
    std::printf("\n| run | FMI | ours | FMUSIM | ratio | target |\n|---|---|---:|---:|---:|---|\n");
    const std::pair<const char*, std::string> versions[] = {{"2.0", FMU_ARCHIVE}, {"3.0", FMU3_ARCHIVE_OR_EMPTY}};
    for (const Mode& mode : kModes) {
        for (const auto& [version, fmu] : versions) {
            if (fmu.empty()) continue;
            double best[2] = {1e9, 1e9};
            bool ran = true;
            for (int r = 0; r < 3; ++r) {
                const std::string programs[2] = {SIMULATOR, other};
                for (int p = 0; p < 2; ++p) {
                    const Clock::time_point start = Clock::now();
                    ran = runQuietly(commandLine(programs[p], fmu, mode, "1e-5", dir + "/side.csv"), false) && ran;
                    best[p] = std::min(best[p], std::chrono::duration<double>(Clock::now() - start).count());
                }
            }
            if (!ran) {
                std::printf("| %s | %s | a run failed | | | |\n", mode.name, version);
                continue;
            }
            const double ratio = best[0] / best[1];
            std::printf("| %s | %s | %.3f s | %.3f s | %.2f | <= 0.30: %s |\n", mode.name, version, best[0], best[1],
                        ratio, ratio <= 0.30 ? "met" : "missed");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir dir("simulator-bench-");
    if (argc > 1 && std::strcmp(argv[1], "--instructions") == 0) return instructionsPerPoint(dir.path()) ? 0 : 1;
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
    instructionsPerPoint(dir.path());
    sideBySide(dir.path());
    return 0;
}
