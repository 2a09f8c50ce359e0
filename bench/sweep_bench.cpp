// Many runs of one FMU: the parent's own instructions per run with one
// long-form CSV and with one file per run, a sweep of 10 000 points through fmu-simulator on 1 and
// on 8 worker processes and on 1 and 8 MPI ranks, and separate instances
// stepped on T threads of one process against T processes. A benchmark, not a test: it prints tables and
// judges nothing but the target it names.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---- the sweep ----

struct SweepTime {
    double wall = 0;   // the whole command: unpacking, workers, CSV
    double sweep = 0;  // the runs alone, as the simulator reports them
};

// Runs a command with its stdout in a file and waits for it; exits on
// failure. The process's id, which callgrind's files are named by.
pid_t runCommand(std::vector<std::string> args, const std::string& outPath);

// One run of the simulator with its stdout in a file; exits on failure.
SweepTime runSweep(const std::vector<std::string>& args, const std::string& outPath) {
    const Clock::time_point start = Clock::now();
    runCommand(args, outPath);
    SweepTime time;
    time.wall = seconds(start);
    FILE* out = std::fopen(outPath.c_str(), "r");
    char line[512];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
        unsigned long runs = 0;
        if (std::sscanf(line, "sweep: %lu runs in %lf s", &runs, &time.sweep) == 2) break;
    }
    if (out != nullptr) std::fclose(out);
    return time;
}

pid_t runCommand(std::vector<std::string> args, const std::string& outPath) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The previous repeat's CSV goes before the clock starts: freeing its pages is no part of this sweep.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--output-file") ::unlink(args[i + 1].c_str());
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& arg : args) command += " " + arg;
        // Open MPI's launcher refuses to run as root unless told that it may.
        std::fprintf(stderr, "the sweep failed:%s\n", command.c_str());
        std::exit(1);
    }
    return pid;
}

struct SweepCase {
    const char* name;
    std::vector<std::string> args;
};

// Worker processes of one simulator (-j N), or the ranks of an MPI job (mpirun -np N).
struct Engine {
    const char* name;
    bool mpi;
};

std::vector<std::string> sweepCommand(const Engine& engine, int count, const std::string& values, const SweepCase& c,
                                      const std::string& dir) {
    std::vector<std::string> args;
    if (engine.mpi) args = {MPIEXEC, "-np", std::to_string(count)};
    args.insert(args.end(), {SIMULATOR, FMU_ARCHIVE, "--input-file", INPUT_FILE, "--sweep", "heatCapacity", values,
                             "--output-file", dir + "/sweep.csv"});
    if (!engine.mpi) args.insert(args.end(), {"-j", std::to_string(count)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    return args;
}

// The best of `repeats` runs of the sweep on 1 and on 8.
void bestOf(const Engine& engine, const std::string& values, const SweepCase& c, const std::string& dir, int repeats,
            SweepTime best[2]) {
    for (int k = 0; k < 2; ++k) best[k] = {1e9, 1e9};
    // Alternated, so that a change of the machine's load falls on both.
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < 2; ++k) {
            const SweepTime t = runSweep(sweepCommand(engine, k == 0 ? 1 : 8, values, c, dir), dir + "/out.txt");
            best[k].wall = std::min(best[k].wall, t.wall);
            best[k].sweep = std::min(best[k].sweep, t.sweep);
        }
    }
}

void sweeps(const std::string& dir) {
    const std::vector<SweepCase> cases = {
        {"co-simulation", {}},
        {"Model Exchange, CVODE", {"--interface-type", "me"}},
    };
    std::vector<Engine> engines = {{"worker processes", false}};
#ifdef MPIEXEC
    engines.push_back({"MPI ranks", true});
#endif
    const int repeats = 5;
    std::printf(
        "Sweep of heatCapacity over 1:10:10000 (10 000 runs of the default experiment, 101 output points\n"
        "each, the shipped input profile, the long-form CSV written), best of %d, the whole command timed;\n"
        "the fixed cost is that of a sweep of 8 runs, which is start-up and end alone:\n\n",
        repeats);
    std::printf(
        "| runs of | on | 1 | 8 | speed-up | efficiency | fixed cost: 1 / 8 | efficiency beyond the fixed cost |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (const SweepCase& c : cases) {
        for (const Engine& engine : engines) {
            SweepTime best[2];
            SweepTime fixed[2];
            bestOf(engine, "1:10:10000", c, dir, repeats, best);
            bestOf(engine, "1:10:8", c, dir, repeats, fixed);
            const double speedup = best[0].wall / best[1].wall;
            const double beyond = (best[0].wall - fixed[0].wall) / (best[1].wall - fixed[1].wall);
            std::printf("| %s | %s | %.0f ms | %.0f ms | %.2f | %.0f %% | %.0f / %.0f ms | %.0f %% |\n", c.name,
                        engine.name, 1e3 * best[0].wall, 1e3 * best[1].wall, speedup, 100 * speedup / 8,
                        1e3 * fixed[0].wall, 1e3 * fixed[1].wall, 100 * beyond / 8);
        }
    }
    std::printf("\nTarget: efficiency >= 85 %% at 8 worker processes and at 8 MPI ranks.\n\n");
}

// ---- the parent's own work per run ----

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (size_t begin = 0; begin <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        if (::access((dirs.substr(begin, end - begin) + "/" + program).c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

// The instructions callgrind counted in one process: its "summary:" line.
double countedInstructions(const std::string& file) {
    FILE* in = std::fopen(file.c_str(), "r");
    char line[512];
    double count = -1;
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        unsigned long long n = 0;
        if (std::sscanf(line, "summary: %llu", &n) == 1) count = static_cast<double>(n);
    }
    if (in != nullptr) std::fclose(in);
    if (count < 0) {
        std::fprintf(stderr, "no instruction count in %s\n", file.c_str());
        std::exit(1);
    }
    return count;
}

// The parent's instructions in a sweep of `runs` runs of 10^4 points on two
// worker processes, counted by callgrind; the workers, forked under it, are
// counted in files of their own.
double parentInstructions(const std::string& dir, size_t runs, bool folder) {
    const std::string output = dir + (folder ? "/runs/" : "/sweep.csv");
    const std::string counts = dir + "/callgrind.%p";
    const pid_t pid =
        runCommand({"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + counts, SIMULATOR, FMU_ARCHIVE,
                    "--input-file", INPUT_FILE, "--output-interval", "0.001", "--sweep", "heatCapacity",
                    "1:10:" + std::to_string(runs), "-j", "2", "--quiet", "--output-file", output},
                   dir + "/out.txt");
    const std::string parent = dir + "/callgrind." + std::to_string(pid);
    const double count = countedInstructions(parent);
    // Every process's file goes, and the results with them.
    std::system(("rm -rf '" + dir + "'/callgrind.* '" + dir + "/runs' '" + dir + "/sweep.csv'").c_str());
    return count;
}

// What the parent itself does per run, start-up left out: the difference of
// two sweep lengths over the difference in runs.
void parentPerRun(const std::string& dir) {
    std::printf("The parent's own instructions per run (callgrind), 10^4 points a run on 2 worker processes:\n\n");
    if (!onPath("valgrind")) {
        std::printf("skipped: valgrind is not on PATH (Debian package valgrind)\n\n");
        return;
    }
    constexpr size_t kFew = 20, kMany = 100;
    std::printf("| results | parent per run | parent at %zu runs | at %zu runs |\n|---|---:|---:|---:|\n", kFew, kMany);
    double perRun[2];
    for (int folder = 0; folder < 2; ++folder) {
        const double few = parentInstructions(dir, kFew, folder == 1);
        const double many = parentInstructions(dir, kMany, folder == 1);
        perRun[folder] = (many - few) / static_cast<double>(kMany - kFew);
        std::printf("| %s | %.1f k | %.1f M | %.1f M |\n",
                    folder == 1 ? "one file per run (--output-file DIR/)" : "one long-form CSV", perRun[folder] / 1e3,
                    few / 1e6, many / 1e6);
    }
    std::printf("\nThe parent's work per run falls %.0f-fold with one file per run (target: at least tenfold).\n\n",
                perRun[0] / perRun[1]);
}

// ---- threads against processes ----

void* plainCalloc(size_t n, size_t size) { return std::calloc(n, size); }
void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
const fmi2CallbackFunctions kCallbacks{quietLogger, plainCalloc, std::free, nullptr, nullptr};

constexpr long kSteps = 4000000;

// One instance of its own, stepped kSteps times.
void stepInstance(Fmi2Library& fmu) {
    fmi2Component c =
        fmu.fmi2Instantiate("bench", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &kCallbacks, fmi2False, fmi2False);
    fmu.fmi2EnterInitializationMode(c);
    fmu.fmi2ExitInitializationMode(c);
    double t = 0;
    for (long i = 0; i < kSteps; ++i) {
        fmu.fmi2DoStep(c, t, 1e-3, fmi2True);
        t += 1e-3;
    }
    fmu.fmi2FreeInstance(c);
}

double onThreads(Fmi2Library& fmu, int count) {
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&] { stepInstance(fmu); });
    for (std::thread& thread : threads) thread.join();
    return seconds(start);
}

// Each process has its own copy of the library's data once it writes there,
// so nothing is shared that the steps write.
double onProcesses(Fmi2Library& fmu, int count) {
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            stepInstance(fmu);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    return seconds(start);
}

void threadsAgainstProcesses() {
    Fmi2Library fmu;
    std::string error;
    if (!fmu.load(SIMPLETHERMAL_SO, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", SIMPLETHERMAL_SO, error.c_str());
        std::exit(1);
    }
    std::printf("Separate instances, each stepped %ld times by fmi2DoStep, best of 3:\n\n", kSteps);
    std::printf("| instances | threads of one process: steps/s | efficiency | processes: steps/s | efficiency |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    double single[2] = {0, 0};
    for (int count : {1, 2, 4, 8}) {
        double best[2] = {1e9, 1e9};
        for (int r = 0; r < 3; ++r) {
            best[0] = std::min(best[0], onThreads(fmu, count));
            best[1] = std::min(best[1], onProcesses(fmu, count));
        }
        double rate[2];
        for (int k = 0; k < 2; ++k) {
            rate[k] = count * kSteps / best[k];
            if (count == 1) single[k] = rate[k];
        }
        std::printf("| %d | %.1f M | %.0f %% | %.1f M | %.0f %% |\n", count, rate[0] / 1e6,
                    100 * rate[0] / (count * single[0]), rate[1] / 1e6, 100 * rate[1] / (count * single[1]));
    }
    std::printf("\n(cores: %u)\n", std::thread::hardware_concurrency());
}

}  // namespace

// "sweep_bench parent": the parent's instructions per run alone.
int main(int argc, char** argv) {
    const bool parentOnly = argc > 1 && std::strcmp(argv[1], "parent") == 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sweep-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    parentPerRun(dir);
    if (!parentOnly) {
        sweeps(dir);
        threadsAgainstProcesses();
    }
    for (const char* name : {"sweep.csv", "out.txt"}) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
    return 0;
}
