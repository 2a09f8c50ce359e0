// Systems of FMUs by co-simulation: fmu-simulator's master running a system
// against a hand-written loop of the same FMI calls, in the same run. A
// benchmark, not a test: it prints a table and judges nothing but the target
// it names (the master within 1.3 times the hand-written loop, per output
// point), and fails only when the two write different results.
//
// The systems: heatedRoom.ssp as the build packs it (piController heating
// simpleThermal to the setpoint profile), and a chain of 25 such pairs,
// generated here, in which each controller's setpoint is the room before's
// temperature. Both are driven by model/heatedRoom_setpoint.csv and record
// the root outputs: the last room's temperature and its heat flow.
//
// The hand-written loop is this program run with --hand: it loads the FMUs'
// libraries itself and makes, at every communication step, exactly the
// calls the master makes, in its order (per component: one fmi2SetReal of
// its inputs, fmi2DoStep, one fmi2GetReal of what it feeds), and writes the
// rows with the same recorder. What remains between the two is the master's
// own cost per connection and step.
//
// Both are counted by callgrind (GLIBC_TUNABLES pinned) and timed, each at
// two run lengths: the difference, divided by the difference of the output
// points, leaves start-up (unpacking, loading, initialization) out.
//
// With --instructions, the counts alone; with --write-chain FILE, the
// chain's SSD alone, to profile the master on (simpleThermal.fmu and
// piController.fmu beside it).
//
// The interfaces are rows of kInterfaces, each with its command-line options
// and its hand-written loop. Model Exchange systems have a benchmark of their
// own (system_me_bench.cpp: one right-hand side flattened by hand under the
// same integrator), which the target bench-system runs after this one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader.h"
#include "simulator/files/archive.h"
#include "simulator/files/file_uri.h"
#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"
#include "simulator/run/time_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStart = 0, kStop = 12;  // heatedRoom's default experiment
constexpr size_t kChainPairs = 25;

// ---- the chain's SSD ----

std::string realConnector(const std::string& name, const char* kind, const char* unit) {
    return "<ssd:Connector name=\"" + name + "\" kind=\"" + kind + "\"><ssc:Real unit=\"" + unit +
           "\"/></ssd:Connector>";
}

std::string connection(const std::string& fromElement, const std::string& from, const std::string& toElement,
                       const std::string& to) {
    std::string text = "<ssd:Connection";
    if (!fromElement.empty()) text += " startElement=\"" + fromElement + "\"";
    text += " startConnector=\"" + from + "\"";
    if (!toElement.empty()) text += " endElement=\"" + toElement + "\"";
    text += " endConnector=\"" + to + "\"/>";
    return text;
}

// heatedRoom's structure repeated: controller i takes its setpoint from the
// root input (i = 0) or from room i-1's temperature; the root outputs are the
// last pair's. Each controller's setpoint connection comes before its
// temperature's, as in heatedRoom.ssd, so that one fmi2SetReal takes both in
// that order.
std::string chainSsd(size_t pairs) {
    std::string elements, connections;
    for (size_t i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i), controller = "controller" + n, room = "room" + n;
        elements += "<ssd:Component name=\"" + controller +
                    "\" type=\"application/x-fmu-sharedlibrary\" source=\"piController.fmu\" "
                    "implementation=\"CoSimulation\"><ssd:Connectors>";
        elements += realConnector("setpoint", "input", "degC");
        elements += realConnector("temperature", "input", "degC");
        elements += realConnector("heatFlow", "output", "W");
        elements += "</ssd:Connectors></ssd:Component>";
        elements += "<ssd:Component name=\"" + room +
                    "\" type=\"application/x-fmu-sharedlibrary\" source=\"simpleThermal.fmu\" "
                    "implementation=\"CoSimulation\"><ssd:Connectors>";
        elements += realConnector("u", "input", "W");
        elements += realConnector("y", "output", "degC");
        elements += "</ssd:Connectors></ssd:Component>";
        connections += i == 0 ? connection("", "setpoint", controller, "setpoint")
                              : connection("room" + std::to_string(i - 1), "y", controller, "setpoint");
        connections += connection(room, "y", controller, "temperature");
        connections += connection(controller, "heatFlow", room, "u");
    }
    const std::string last = std::to_string(pairs - 1);
    connections += connection("room" + last, "y", "", "temperature");
    connections += connection("controller" + last, "heatFlow", "", "heatFlow");
    std::string ssd =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
        "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" version=\"1.0\" name=\"roomChain\">"
        "<ssd:System name=\"roomChain\"><ssd:Connectors>";
    ssd += realConnector("setpoint", "input", "degC");
    ssd += realConnector("temperature", "output", "degC");
    ssd += realConnector("heatFlow", "output", "W");
    ssd += "</ssd:Connectors><ssd:Elements>";
    ssd += elements;
    ssd += "</ssd:Elements><ssd:Connections>";
    ssd += connections;
    ssd +=
        "</ssd:Connections></ssd:System><ssd:Units><ssc:Unit name=\"degC\"><ssc:BaseUnit K=\"1\" "
        "offset=\"273.15\"/></ssc:Unit><ssc:Unit name=\"W\"><ssc:BaseUnit kg=\"1\" m=\"2\" s=\"-3\"/></ssc:Unit>"
        "</ssd:Units><ssd:DefaultExperiment startTime=\"0\" stopTime=\"12\"/></ssd:SystemStructureDescription>\n";
    return ssd;
}

// ---- the hand-written loop ----

void quietLogger(fmi2ComponentEnvironment, fmi2String instance, fmi2Status status, fmi2String category,
                 fmi2String message, ...) {
    if (status < fmi2Warning) return;
    std::fprintf(stderr, "%s [%s]: %s\n", instance, category, message);
}

// One FMI 2.0 co-simulation instance of an unpacked FMU.
struct Instance {
    Fmi2Library library;
    fmi2Component component = nullptr;
    bool variableStep = false;

    void check(fmi2Status status, const char* call) const {
        if (status > fmi2Warning) throw Failure(std::string(call) + " failed");
    }
};

const fmi2CallbackFunctions kCallbacks = {quietLogger, std::calloc, std::free, nullptr, nullptr};

struct Unpacked {
    std::string dir;
    ModelDescription model;

    fmi2ValueReference ref(const char* name) const {
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr) throw Failure(model.modelName + " has no variable " + name);
        return variable->valueReference;
    }
};

Unpacked unpack(const std::string& archive, const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0) throw Failure("cannot create " + dir);
    unpackArchive(archive, dir);
    return {dir, readModelDescription(dir + "/modelDescription.xml")};
}

void open(Instance& instance, const Unpacked& fmu, const std::string& name) {
    const std::string library = fmu.dir + "/binaries/linux64/" + fmu.model.coSimulation.modelIdentifier + ".so";
    std::string error;
    if (!instance.library.load(library, &error)) throw Failure("cannot load " + library + ": " + error);
    const std::string resources = fileUriFromPath(fmu.dir + "/resources");
    instance.component = instance.library.fmi2Instantiate(name.c_str(), fmi2CoSimulation, fmu.model.guid.c_str(),
                                                          resources.c_str(), &kCallbacks, fmi2False, fmi2False);
    if (instance.component == nullptr) throw Failure("fmi2Instantiate failed for " + name);
    instance.variableStep = fmu.model.coSimulation.canHandleVariableCommunicationStepSize;
    instance.check(instance.library.fmi2SetupExperiment(instance.component, fmi2False, 0.0, kStart, fmi2True, kStop),
                   "fmi2SetupExperiment");
    instance.check(instance.library.fmi2EnterInitializationMode(instance.component), "fmi2EnterInitializationMode");
}

// A chain of pairs (heatedRoom is the chain of one) stepped by hand at the
// given interval, its rows written to csv.
void handRun(size_t pairs, const std::string& interval, const std::string& csv) {
    const TempDir dir("system-bench-hand-");
    const Unpacked controllerFmu = unpack(PICONTROLLER_FMU, dir.path() + "/controller");
    const Unpacked roomFmu = unpack(SIMPLETHERMAL_FMU, dir.path() + "/room");
    const fmi2ValueReference setpointAndTemperature[2] = {controllerFmu.ref("setpoint"),
                                                          controllerFmu.ref("temperature")};
    const fmi2ValueReference heatFlowRef = controllerFmu.ref("heatFlow");
    const fmi2ValueReference uRef = roomFmu.ref("u"), yRef = roomFmu.ref("y");
    const InputTable input = InputTable::read(SETPOINT_FILE);
    size_t cursor = 0;
    const TimeGrid grid(kStart, kStop, std::strtod(interval.c_str(), nullptr));

    std::vector<Instance> controllers(pairs), rooms(pairs);
    std::vector<double> heatFlow(pairs), temperature(pairs);
    // Initialization Mode, the values passed along the chain in the order of their dependencies.
    double setpoint = input.valueAt(0, grid.start(), Interpolation::Linear, InputTable::Side::After, &cursor);
    for (size_t i = 0; i < pairs; ++i) {
        open(controllers[i], controllerFmu, "controller" + std::to_string(i));
        open(rooms[i], roomFmu, "room" + std::to_string(i));
    }
    for (size_t i = 0; i < pairs; ++i) {
        Instance &controller = controllers[i], &room = rooms[i];
        room.check(room.library.fmi2GetReal(room.component, &yRef, 1, &temperature[i]), "fmi2GetReal");
        const double in[2] = {i == 0 ? setpoint : temperature[i - 1], temperature[i]};
        controller.check(controller.library.fmi2SetReal(controller.component, setpointAndTemperature, 2, in),
                         "fmi2SetReal");
        controller.check(controller.library.fmi2GetReal(controller.component, &heatFlowRef, 1, &heatFlow[i]),
                         "fmi2GetReal");
        room.check(room.library.fmi2SetReal(room.component, &uRef, 1, &heatFlow[i]), "fmi2SetReal");
    }
    for (size_t i = 0; i < pairs; ++i) {
        controllers[i].check(controllers[i].library.fmi2ExitInitializationMode(controllers[i].component),
                             "fmi2ExitInitializationMode");
        rooms[i].check(rooms[i].library.fmi2ExitInitializationMode(rooms[i].component), "fmi2ExitInitializationMode");
    }
    for (size_t i = 0; i < pairs; ++i) {
        controllers[i].check(
            controllers[i].library.fmi2GetReal(controllers[i].component, &heatFlowRef, 1, &heatFlow[i]), "fmi2GetReal");
        rooms[i].check(rooms[i].library.fmi2GetReal(rooms[i].component, &yRef, 1, &temperature[i]), "fmi2GetReal");
    }

    ResultRecorder results({"temperature", "heatFlow"}, csv, {}, {{VariableType::Float64}, {VariableType::Float64}});
    std::vector<double> row(3);
    const auto record = [&](double t) {
        setpoint = input.valueAt(0, t, Interpolation::Linear, InputTable::Side::After, &cursor);
        row[0] = t;
        row[1] = temperature[pairs - 1];
        row[2] = heatFlow[pairs - 1];
        results.record(row);
    };
    // Each pair steps the room first (its input has no feedthrough), then its controller.
    const auto step = [&](Instance& instance, double from, double to) {
        const double h = instance.variableStep ? to - from : grid.interval();
        instance.check(instance.library.fmi2DoStep(instance.component, from, h, fmi2True), "fmi2DoStep");
    };
    record(grid.start());
    for (uint64_t k = 1; k <= grid.steps(); ++k) {
        const double from = grid.time(k - 1), to = grid.time(k);
        for (size_t i = 0; i < pairs; ++i) {
            Instance &controller = controllers[i], &room = rooms[i];
            room.check(room.library.fmi2SetReal(room.component, &uRef, 1, &heatFlow[i]), "fmi2SetReal");
            step(room, from, to);
            room.check(room.library.fmi2GetReal(room.component, &yRef, 1, &temperature[i]), "fmi2GetReal");
            const double in[2] = {i == 0 ? setpoint : temperature[i - 1], temperature[i]};
            controller.check(controller.library.fmi2SetReal(controller.component, setpointAndTemperature, 2, in),
                             "fmi2SetReal");
            step(controller, from, to);
            controller.check(controller.library.fmi2GetReal(controller.component, &heatFlowRef, 1, &heatFlow[i]),
                             "fmi2GetReal");
        }
        record(to);
    }
    for (std::vector<Instance>* instances : {&controllers, &rooms})
        for (Instance& instance : *instances) {
            instance.check(instance.library.fmi2Terminate(instance.component), "fmi2Terminate");
            instance.library.fmi2FreeInstance(instance.component);
        }
    results.finish();
}

// ---- running and counting ----

// glibc picks its string and memory functions (and some of libm) by the CPU's
// features; pinned to the plain x86-64 ones and to fixed cache sizes, the
// counts are the same on any x86-64 machine with the same build and
// libraries (as in simulator_bench.cpp).
const char kPinnedTunables[] =
    "glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX2,-AVX,-FMA,-FMA4,-BMI1,-BMI2,-LZCNT,-MOVBE,"
    "-POPCNT,-SSE4_2,-SSE4_1,-SSSE3,-ERMS,-FSRM,-RTM,-AVX_Fast_Unaligned_Load,-Fast_Unaligned_Copy,"
    "-Prefer_No_VZEROUPPER,-Prefer_ERMS,-Prefer_FSRM:glibc.cpu.x86_data_cache_size=0x8000:"
    "glibc.cpu.x86_shared_cache_size=0x100000:glibc.cpu.x86_non_temporal_threshold=0xc0000";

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

// The total of callgrind's summary line; -1 when there is none.
double callgrindTotal(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("summary: ", 0) == 0) return std::strtod(line.c_str() + 9, nullptr);
    return -1;
}

struct System {
    const char* name;
    std::string path;  // the .ssp or .ssd the simulator runs
    size_t pairs;
    // Output intervals of the two lengths, counted and timed.
    const char* countedShort;
    const char* countedLong;
    const char* timedShort;
    const char* timedLong;
};

double points(const char* interval) {
    return static_cast<double>(TimeGrid(kStart, kStop, std::strtod(interval, nullptr)).steps() + 1);
}

// One way of running a system: the master (fmu-simulator) or the hand-written loop.
struct Interface {
    const char* name;
    std::vector<std::string> simulatorOptions;
    const char* handOption;  // this program's option that runs its hand-written loop
};

const Interface kInterfaces[] = {
    {"co-simulation", {}, "--hand"},
};

// This program, for its hand-written loop under callgrind.
std::string self() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw Failure("cannot find this program's own file");
    return std::string(path, static_cast<size_t>(n));
}

std::vector<std::string> commandLine(bool master, const Interface& face, const System& system,
                                     const std::string& interval, const std::string& csv) {
    if (!master) return {self(), face.handOption, std::to_string(system.pairs), interval, csv};
    std::vector<std::string> args = {
        SIMULATOR,       system.path, "--input-file", SETPOINT_FILE, "--output-interval", interval,
        "--output-file", csv,         "--quiet"};
    args.insert(args.end(), face.simulatorOptions.begin(), face.simulatorOptions.end());
    return args;
}

double countInstructions(const std::vector<std::string>& run, const std::string& dir) {
    const std::string out = dir + "/callgrind.out";
    std::vector<std::string> args = {VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + out};
    args.insert(args.end(), run.begin(), run.end());
    if (!runQuietly(args, true)) return -1;
    return callgrindTotal(out);
}

double seconds(const std::vector<std::string>& run, int repeats) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const Clock::time_point start = Clock::now();
        if (!runQuietly(run, false)) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::strcmp(argv[1], "--hand") == 0) {
            handRun(std::strtoul(argv[2], nullptr, 10), argv[3], argv[4]);
            return 0;
        }
        // The chain's SSD alone, for a profile of the master on it (its FMUs go beside it).
        if (argc == 3 && std::strcmp(argv[1], "--write-chain") == 0) {
            std::ofstream(argv[2]) << chainSsd(kChainPairs);
            return 0;
        }
        const bool instructionsOnly = argc > 1 && std::strcmp(argv[1], "--instructions") == 0;
        const TempDir dir("system-bench-");
        copyFile(SIMPLETHERMAL_FMU, dir.path() + "/simpleThermal.fmu");
        copyFile(PICONTROLLER_FMU, dir.path() + "/piController.fmu");
        const std::string chain = dir.path() + "/roomChain.ssd";
        {
            std::ofstream out(chain);
            out << chainSsd(kChainPairs);
        }
        const System systems[] = {
            {"heatedRoom.ssp", HEATED_ROOM_SSP, 1, "1e-3", "2e-4", "1e-4", "1e-5"},
            {"a chain of 25 pairs", chain, kChainPairs, "1e-2", "2e-3", "1e-3", "1e-4"},
        };
        const bool counting = access(VALGRIND, X_OK) == 0;
        std::printf(
            "Systems by co-simulation from 0 to 12 s with model/heatedRoom_setpoint.csv: the master (fmu-simulator)\n"
            "against a hand-written loop of the same FMI calls, per output point, the difference of two run\n"
            "lengths (start-up left out). Instructions by callgrind with GLIBC_TUNABLES pinned%s; wall time the\n"
            "best of 3 runs.\n\n",
            counting ? "" : " (not counted: valgrind is not installed, Debian package valgrind)");
        std::printf(
            "| system | interface | master, instructions | by hand | ratio | master, ns | by hand | ratio | "
            "target |\n|---|---|---:|---:|---:|---:|---:|---:|---|\n");
        bool same = true, within = true;
        for (const System& system : systems) {
            for (const Interface& face : kInterfaces) {
                double perPoint[2] = {-1, -1}, nsPerPoint[2] = {-1, -1};
                for (int master = 1; master >= 0; --master) {
                    const int side = master ? 0 : 1;
                    const std::string csv = dir.path() + (master ? "/master.csv" : "/hand.csv");
                    if (counting) {
                        const double a = countInstructions(commandLine(master, face, system, system.countedShort, csv),
                                                           dir.path()),
                                     b = countInstructions(commandLine(master, face, system, system.countedLong, csv),
                                                           dir.path());
                        if (a >= 0 && b >= 0)
                            perPoint[side] = (b - a) / (points(system.countedLong) - points(system.countedShort));
                    }
                    if (instructionsOnly) continue;
                    const double a = seconds(commandLine(master, face, system, system.timedShort, csv), 3),
                                 b = seconds(commandLine(master, face, system, system.timedLong, csv), 3);
                    if (a >= 0 && b >= 0)
                        nsPerPoint[side] = 1e9 * (b - a) / (points(system.timedLong) - points(system.timedShort));
                }
                // The results of the last run of each, the same bytes.
                const std::string a = readAll(dir.path() + "/master.csv"), b = readAll(dir.path() + "/hand.csv");
                const bool identical = !a.empty() && a == b;
                same = same && identical;
                const double ratio = perPoint[1] > 0 ? perPoint[0] / perPoint[1] : 0;
                const double timeRatio = nsPerPoint[1] > 0 ? nsPerPoint[0] / nsPerPoint[1] : 0;
                // Judged by the instructions where callgrind counts them, else by the time.
                const double judged = ratio > 0 ? ratio : timeRatio;
                const bool met = judged > 0 && judged <= 1.3;
                within = within && met;
                std::printf("| %s | %s | %.0f | %.0f | %.3f | %.0f | %.0f | %.2f | <= 1.3: %s%s |\n", system.name,
                            face.name, perPoint[0], perPoint[1], ratio, nsPerPoint[0], nsPerPoint[1], timeRatio,
                            met ? "met" : "missed", identical ? "" : "; the results DIFFER");
            }
        }
        std::printf("\n%s\n%s\n",
                    same ? "the master's results and the hand-written loop's are the same bytes"
                         : "the results differ: the hand-written loop no longer makes the master's calls",
                    within ? "every system within 1.3 times the hand-written loop"
                           : "a system beyond 1.3 times the hand-written loop");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system_bench: %s\n", e.what());
        return 1;
    }
}
