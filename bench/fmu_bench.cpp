// Costs of the FMU's calls through dlopen'ed function pointers, each measured
// beside a baseline in the same run. After the runs a table gives ns/op, the
// ratio to the baseline and the target.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"

namespace {

// Host callbacks of a plain importer: calloc/free, counted, and a logger that
// either drops lines or formats them as a real host would.
std::atomic<long> gAllocations{0};
// Matches the allocateMemory callback of fmi2CallbackFunctions. Relaxed ordering is enough because
// the counter is a plain total that orders no other data, and the increment must still be atomic
// since BM_ParallelSteps instantiates from several threads at once.
void* countingCalloc(size_t n, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::calloc(n, size);
}
void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
void formattingLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String message, ...) {
    // vsnprintf cuts a longer message to 511 characters and a terminator, so the cost of a line is
    // bounded by this size.
    char buffer[512];
    va_list args;
    va_start(args, message);
    std::vsnprintf(buffer, sizeof buffer, message, args);
    va_end(args);
    // Without this the compiler could see that the text is not used and drop the formatting that
    // the logging run is meant to time.
    benchmark::DoNotOptimize(buffer);
}
// Freeing goes straight to std::free and is not counted, so gAllocations is a running total of
// callback allocations, not of live blocks.
const fmi2CallbackFunctions kQuiet{quietLogger, countingCalloc, std::free, nullptr, nullptr};
const fmi2CallbackFunctions kFormatting{formattingLogger, countingCalloc, std::free, nullptr, nullptr};

// Loads the 2.0 library on the first call and hands out the same object afterwards. Initialization
// of a function-local static is thread-safe, so the threads of BM_ParallelSteps may arrive here
// together. A failure ends the process, so callers need no check.
Fmi2Library& fmu() {
    static Fmi2Library* lib = [] {
        auto* l = new Fmi2Library;
        std::string error;
        if (!l->load(SIMPLETHERMAL_SO, &error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", SIMPLETHERMAL_SO, error.c_str());
            std::exit(1);
        }
        // A load can succeed and still leave names in missing. Stopping here keeps the benchmarks
        // from calling through a pointer that was not resolved.
        if (!l->missing.empty()) {
            std::fprintf(stderr, "%s lacks %s\n", SIMPLETHERMAL_SO, l->missing.front().c_str());
            std::exit(1);
        }
        return l;
    }();
    return *lib;
}

// An unpacked FMU tree with resources/ and binaries/linux64, as importers lay it out.
const std::string& resourceLocation() {
    static const std::string location = [] {
        // mkdtemp writes the unique suffix over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/simpleThermal-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        const std::string root = dir;
        mkdir((root + "/resources").c_str(), 0755);
        mkdir((root + "/binaries").c_str(), 0755);
        mkdir((root + "/binaries/linux64").c_str(), 0755);
        return "file://" + root + "/resources";
    }();
    return location;
}

// Returns an instance ready for its timed loop: past initialization for co-simulation, in
// Continuous-Time Mode for Model Exchange. The caller owns it and ends it with fmi2FreeInstance.
// The callbacks are passed by address, so they should outlive the instance, as the two namespace
// constants do.
fmi2Component makeInstance(fmi2Type type, const fmi2CallbackFunctions* callbacks = &kQuiet) {
    Fmi2Library& f = fmu();
    fmi2Component c = f.fmi2Instantiate("bench", type, SIMPLETHERMAL_GUID, resourceLocation().c_str(), callbacks,
                                        fmi2False, fmi2False);
    if (c == nullptr) std::abort();
    f.fmi2EnterInitializationMode(c);
    f.fmi2ExitInitializationMode(c);
    if (type == fmi2ModelExchange) {
        // Leaving initialization puts a Model Exchange instance in Event Mode. The discrete states
        // are updated there before Continuous-Time Mode is entered, which is the mode BM_MECycle
        // needs for setting states between events.
        fmi2EventInfo info{};
        f.fmi2NewDiscreteStates(c, &info);
        f.fmi2EnterContinuousTimeMode(c);
    }
    return c;
}

// Value references of the variable the cycles write and the one they read. The 3.0 cycle uses the
// same numbers, so both faces touch the same variables.
constexpr fmi2ValueReference kU = 1, kY = 2;
constexpr double kStep = 1e-3;

// --- co-simulation cycle -------------------------------------------------

void BM_CoSimCycle(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    double t = 0.0, u = 1.0, y = 0.0;
    // Read after makeInstance, so the allocations of instantiation stay out of allocs/step. The
    // difference is needed because the counter is shared by the whole process and is not reset
    // between runs.
    const long allocationsBefore = gAllocations.load();
    for (auto _ : state) {
        f.fmi2SetReal(c, &kU, 1, &u);
        f.fmi2DoStep(c, t, kStep, fmi2True);
        f.fmi2GetReal(c, &kY, 1, &y);
        // The next step must start where the last one ended: step 0 covers 0 to 0.001, step 1
        // covers 0.001 to 0.002.
        t += kStep;
        benchmark::DoNotOptimize(y);
    }
    state.counters["allocs/step"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - allocationsBefore) / state.iterations());
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_CoSimCycle);

// The physical floor: the same Euler update written inline.
void BM_CoSimCycle_Inline(benchmark::State& state) {
    double x = 20.0, u = 1.0, gain = 1.0, y = 0.0;
    for (auto _ : state) {
        // Makes the compiler assume u may have changed, so the product is computed in each pass
        // and not folded into a constant. The first pass gives x = 1 * 1 * 0.001 + 20 = 20.001.
        benchmark::DoNotOptimize(u);
        x = gain * u * kStep + x;
        y = x;
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_CoSimCycle_Inline);

// --- Model Exchange cycle ------------------------------------------------

void BM_MECycle(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2ModelExchange);
    double t = 0.0, x = 20.0, dx = 0.0;
    for (auto _ : state) {
        // The order of a solver's evaluation: time, then states, then the derivatives that depend
        // on them. Nothing is integrated here, so x stays at 20 and only the calls are timed.
        f.fmi2SetTime(c, t);
        f.fmi2SetContinuousStates(c, &x, 1);
        f.fmi2GetDerivatives(c, &dx, 1);
        t += kStep;
        benchmark::DoNotOptimize(dx);
    }
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_MECycle);

// Only the derivative is computed, without a state update, because BM_MECycle leaves integration
// to the importer as well.
void BM_MECycle_Inline(benchmark::State& state) {
    double u = 1.0, gain = 1.0, dx = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        dx = gain * u;
        benchmark::DoNotOptimize(dx);
    }
}
BENCHMARK(BM_MECycle_Inline);

// --- the FMI 3.0 face: the same cycles and states -------------------------

// The 3.0 library, or nullptr when this build makes none (its runs are then
// skipped).
Fmi3Library* fmu3() {
    // Returns a pointer where fmu() returns a reference, since having no library is a valid result
    // here. That nullptr is kept in the static like a loaded library, so the decision is made
    // once.
    static Fmi3Library* lib = []() -> Fmi3Library* {
        if (std::string(SIMPLETHERMAL3_SO).empty()) return nullptr;
        auto* l = new Fmi3Library;
        std::string error;
        if (!l->load(SIMPLETHERMAL3_SO, &error) || !l->missing.empty()) {
            std::fprintf(stderr, "cannot load %s: %s\n", SIMPLETHERMAL3_SO,
                         error.empty() ? l->missing.front().c_str() : error.c_str());
            std::exit(1);
        }
        return l;
    }();
    return lib;
}
// The 3.0 logger receives a finished message, with no variable arguments. The 3.0 interface also
// has no memory callbacks, so these runs do not add to gAllocations.
void quietLogMessage(fmi3InstanceEnvironment, fmi3Status, fmi3String, fmi3String) {}

// Instantiated, initialized, and for Model Exchange in Continuous-Time Mode;
// nullptr (the run skipped) without a 3.0 library.
fmi3Instance makeInstance3(benchmark::State& state, bool modelExchange) {
    Fmi3Library* f = fmu3();
    if (f == nullptr) {
        // Marks the run as skipped with this message but does not leave the benchmark function, so
        // each caller must test for nullptr and return before its loop.
        state.SkipWithError("this build makes no FMI 3.0 library");
        return nullptr;
    }
    fmi3Instance c = modelExchange
                         ? f->fmi3InstantiateModelExchange("bench", SIMPLETHERMAL_GUID, nullptr, false, false, nullptr,
                                                           quietLogMessage)
                         : f->fmi3InstantiateCoSimulation("bench", SIMPLETHERMAL_GUID, nullptr, false, false, false,
                                                          false, nullptr, 0, nullptr, quietLogMessage, nullptr);
    if (c == nullptr) std::abort();
    f->fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0);
    f->fmi3ExitInitializationMode(c);
    if (modelExchange) {
        // The 3.0 call returns its event information through separate pointers instead of one
        // struct. The values are not used; the call is made for the change of mode that follows.
        bool update = false, terminate = false, nominals = false, values = false, defined = false;
        double next = 0.0;
        f->fmi3UpdateDiscreteStates(c, &update, &terminate, &nominals, &values, &defined, &next);
        f->fmi3EnterContinuousTimeMode(c);
    }
    return c;
}

void BM_CoSimCycle3(benchmark::State& state) {
    fmi3Instance c = makeInstance3(state, false);
    if (c == nullptr) return;
    Fmi3Library& f = *fmu3();
    // The calls take a pointer to a reference of the 3.0 type, so the shared constants are copied
    // into variables of that type.
    const fmi3ValueReference u3 = kU, y3 = kY;
    double t = 0.0, u = 1.0, y = 0.0, last = 0.0;
    bool event = false, terminate = false, early = false;
    for (auto _ : state) {
        // The first count is the number of references and the second the number of values; they
        // are equal because the variable is a scalar.
        f.fmi3SetFloat64(c, &u3, 1, &u, 1);
        f.fmi3DoStep(c, t, kStep, true, &event, &terminate, &early, &last);
        f.fmi3GetFloat64(c, &y3, 1, &y, 1);
        t += kStep;
        benchmark::DoNotOptimize(y);
    }
    f.fmi3FreeInstance(c);
}
BENCHMARK(BM_CoSimCycle3);

void BM_MECycle3(benchmark::State& state) {
    fmi3Instance c = makeInstance3(state, true);
    if (c == nullptr) return;
    Fmi3Library& f = *fmu3();
    double t = 0.0, x = 20.0, dx = 0.0;
    for (auto _ : state) {
        f.fmi3SetTime(c, t);
        f.fmi3SetContinuousStates(c, &x, 1);
        f.fmi3GetContinuousStateDerivatives(c, &dx, 1);
        t += kStep;
        benchmark::DoNotOptimize(dx);
    }
    f.fmi3FreeInstance(c);
}
BENCHMARK(BM_MECycle3);

void BM_FMUStateGetSet3(benchmark::State& state) {
    fmi3Instance c = makeInstance3(state, false);
    if (c == nullptr) return;
    Fmi3Library& f = *fmu3();
    fmi3FMUState s = nullptr;
    // This first call, outside the timing, creates the state. The calls in the loop find s already
    // set and reuse it, so the loop times the copying and not an allocation.
    f.fmi3GetFMUState(c, &s);
    for (auto _ : state) {
        f.fmi3GetFMUState(c, &s);
        f.fmi3SetFMUState(c, s);
    }
    f.fmi3FreeFMUState(c, &s);
    f.fmi3FreeInstance(c);
}
BENCHMARK(BM_FMUStateGetSet3);

void BM_FMUStateSerialize3(benchmark::State& state) {
    fmi3Instance c = makeInstance3(state, false);
    if (c == nullptr) return;
    Fmi3Library& f = *fmu3();
    fmi3FMUState s = nullptr;
    f.fmi3GetFMUState(c, &s);
    size_t size = 0;
    f.fmi3SerializedFMUStateSize(c, s, &size);
    std::vector<fmi3Byte> bytes(size);
    for (auto _ : state) {
        // Starts as nullptr in each pass so that deserializing creates a fresh state, which is
        // freed at the end of the pass. Its creation and release are therefore part of the
        // measured time.
        fmi3FMUState copy = nullptr;
        f.fmi3SerializeFMUState(c, s, bytes.data(), bytes.size());
        f.fmi3DeserializeFMUState(c, bytes.data(), bytes.size(), &copy);
        f.fmi3FreeFMUState(c, &copy);
    }
    f.fmi3FreeFMUState(c, &s);
    f.fmi3FreeInstance(c);
}
BENCHMARK(BM_FMUStateSerialize3);

// --- variable access -----------------------------------------------------

void BM_GetReal(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    // The argument is the number of references per call, 1 or 7. It must not exceed 7, the length
    // of both arrays.
    const size_t n = static_cast<size_t>(state.range(0));
    const fmi2ValueReference vr[7] = {0, 1, 2, 3, 4, 5, 6};
    double v[7];
    for (auto _ : state) {
        f.fmi2GetReal(c, vr, n, v);
        benchmark::DoNotOptimize(v);
    }
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_GetReal)->Arg(1)->Arg(7);

void BM_SetReal(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    const size_t n = static_cast<size_t>(state.range(0));
    // Reference 0 (time) cannot be set: all seven "references" are 1..6 and 1.
    const fmi2ValueReference vr[7] = {1, 2, 3, 4, 5, 6, 1};
    // Values in the order of the references above. Reference 1 comes first and last, with the
    // value 1 both times, so the repeated write leaves it unchanged.
    double v[7] = {1, 20, 20, 0, 20, 1, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        f.fmi2SetReal(c, vr, n, v);
    }
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_SetReal)->Arg(1)->Arg(7);

// A single array read, used as the baseline for 1 and for 7 references alike. The ratio of a
// seven-reference row therefore compares seven values with one read.
void BM_Access_Inline(benchmark::State& state) {
    double reals[7] = {0, 1, 20, 20, 1, 20, 1};
    double v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reals);
        v = reals[2];
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Access_Inline);

// --- FMU state -----------------------------------------------------------

void BM_FMUstateGetSet(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    fmi2FMUstate s = nullptr;
    f.fmi2GetFMUstate(c, &s);
    for (auto _ : state) {
        f.fmi2GetFMUstate(c, &s);
        f.fmi2SetFMUstate(c, s);
    }
    f.fmi2FreeFMUstate(c, &s);
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_FMUstateGetSet);

void BM_FMUstateSerialize(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    fmi2FMUstate s = nullptr;
    f.fmi2GetFMUstate(c, &s);
    // Nine doubles of 8 bytes. The length is fixed here, where the 3.0 run asks the library for
    // it, so it must follow the size of the serialized snapshot.
    fmi2Byte bytes[72];
    for (auto _ : state) {
        fmi2FMUstate copy = nullptr;
        f.fmi2SerializeFMUstate(c, s, bytes, sizeof bytes);
        f.fmi2DeSerializeFMUstate(c, bytes, sizeof bytes, &copy);
        f.fmi2FreeFMUstate(c, &copy);
    }
    f.fmi2FreeFMUstate(c, &s);
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_FMUstateSerialize);

// Two copies of the snapshot's 72 bytes, and one calloc/free of them.
void BM_FMUstate_Inline(benchmark::State& state) {
    double reals[9] = {};
    double saved[9];
    for (auto _ : state) {
        benchmark::DoNotOptimize(reals);
        std::memcpy(saved, reals, sizeof saved);
        benchmark::DoNotOptimize(saved);
        std::memcpy(reals, saved, sizeof saved);
        // The pair must stay as one unit: passing the pointer to DoNotOptimize keeps the compiler
        // from removing an allocation whose memory is not used.
        void* block = std::calloc(1, 72);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_FMUstate_Inline);

// --- instantiation -------------------------------------------------------

void BM_InstantiateFree(benchmark::State& state) {
    Fmi2Library& f = fmu();
    // Fetched before the loop so that creating the directory tree is not timed.
    const std::string& location = resourceLocation();
    long before = gAllocations.load();
    for (auto _ : state) {
        fmi2Component c = f.fmi2Instantiate("bench", fmi2CoSimulation, SIMPLETHERMAL_GUID, location.c_str(), &kQuiet,
                                            fmi2False, fmi2False);
        f.fmi2FreeInstance(c);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before) / state.iterations());
}
BENCHMARK(BM_InstantiateFree);

// What an instantiation cannot avoid: the working-directory system calls.
void BM_InstantiateFree_CwdSyscalls(benchmark::State& state) {
    const std::string location = resourceLocation();
    // Gives /tmp/.../resources/../binaries/linux64. The path passes through resources, so that
    // directory has to exist for the change of directory to work.
    const std::string binaries = location.substr(7) + "/../binaries/linux64";
    char saved[3000];
    for (auto _ : state) {
        benchmark::DoNotOptimize(getcwd(saved, sizeof saved));
        benchmark::DoNotOptimize(chdir(binaries.c_str()));
        // Goes back to the saved directory, so each pass starts from the same place and the
        // process ends where it began.
        benchmark::DoNotOptimize(chdir(saved));
    }
}
BENCHMARK(BM_InstantiateFree_CwdSyscalls);

// calloc/free of the same blocks an instance takes.
void BM_InstantiateFree_Calloc(benchmark::State& state) {
    const std::vector<size_t> sizes = {512, 6, 60, 56, 16, 8};
    // One slot per entry of sizes; the two must grow together.
    void* blocks[6];
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = std::calloc(1, sizes[i]);
        benchmark::DoNotOptimize(blocks);
        for (size_t i = 0; i < sizes.size(); ++i) std::free(blocks[i]);
    }
}
BENCHMARK(BM_InstantiateFree_Calloc);

// --- logging -------------------------------------------------------------

void BM_DoStepLogging(benchmark::State& state) {
    Fmi2Library& f = fmu();
    const bool on = state.range(0) != 0;
    fmi2Component c = makeInstance(fmi2CoSimulation, &kFormatting);
    // Zero categories with a null list applies the switch to the whole set of log categories.
    f.fmi2SetDebugLogging(c, on ? fmi2True : fmi2False, 0, nullptr);
    double t = 0.0;
    for (auto _ : state) {
        f.fmi2DoStep(c, t, kStep, fmi2True);
        t += kStep;
    }
    f.fmi2FreeInstance(c);
}
BENCHMARK(BM_DoStepLogging)->ArgName("logging")->Arg(0)->Arg(1);

// --- threads -------------------------------------------------------------

void BM_ParallelSteps(benchmark::State& state) {
    Fmi2Library& f = fmu();
    fmi2Component c = makeInstance(fmi2CoSimulation);
    double t = 0.0;
    for (auto _ : state) {
        f.fmi2DoStep(c, t, kStep, fmi2True);
        t += kStep;
    }
    // The count is this thread's own; the library adds up the threads, so items_per_second is the
    // rate of all of them together.
    state.SetItemsProcessed(state.iterations());
    f.fmi2FreeInstance(c);
}
// Wall-clock time is what shows whether threads hold each other up. UseRealTime also puts
// /real_time into the run's name, which printSummary relies on.
BENCHMARK(BM_ParallelSteps)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Collects every run for the summary table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips means, medians and the like, which appear when runs are repeated. Repetitions
            // share a name, so the last one is the one kept.
            if (run.run_type != Run::RT_Iteration) continue;
            Result& r = results[run.benchmark_name()];
            // The value is in the benchmark's own time unit, nanoseconds by default. Giving a
            // benchmark another unit would make its row in the ns/op column wrong.
            r.ns = run.GetAdjustedRealTime();
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) r.itemsPerSecond = items->second.value;
        }
        // The base class still prints the usual console lines.
        ConsoleReporter::ReportRuns(runs);
    }
    struct Result {
        double ns = 0;
        double itemsPerSecond = 0;
    };
    std::map<std::string, Result> results;
};

// A benchmark that did not run, for example because of a filter, yields 0 rather than an error. A
// misspelt name looks the same.
double ns(const Collector& c, const std::string& name) {
    auto it = c.results.find(name);
    return it == c.results.end() ? 0.0 : it->second.ns;
}

void printSummary(const Collector& c) {
    std::printf("\n%-40s %10s %10s %8s  %s\n", "measure", "ns/op", "baseline", "ratio", "target");
    // Prints one line for two recorded names, which must match the library's spelling, arguments
    // included. 15 ns over 0.5 ns prints 30.00; a baseline of 0 prints 0.00 instead of dividing.
    auto row = [&](const char* label, const std::string& name, const std::string& base, const char* target) {
        const double a = ns(c, name), b = ns(c, base);
        std::printf("%-40s %10.2f %10.2f %8.2f  %s\n", label, a, b, b > 0 ? a / b : 0.0, target);
    };
    row("co-simulation cycle", "BM_CoSimCycle", "BM_CoSimCycle_Inline", "<= 20 ns");
    row("Model Exchange cycle", "BM_MECycle", "BM_MECycle_Inline", "<= 10 ns");
    row("fmi2GetReal, 1 reference", "BM_GetReal/1", "BM_Access_Inline", "<= 5 ns");
    row("fmi2GetReal, 7 references", "BM_GetReal/7", "BM_Access_Inline", "");
    row("fmi2SetReal, 1 reference", "BM_SetReal/1", "BM_Access_Inline", "");
    row("fmi2SetReal, 7 references", "BM_SetReal/7", "BM_Access_Inline", "");
    row("fmi2GetFMUstate (reused) + SetFMUstate", "BM_FMUstateGetSet", "BM_FMUstate_Inline", "<= 20 ns");
    row("fmi2SerializeFMUstate + DeSerialize", "BM_FMUstateSerialize", "BM_FMUstate_Inline", "");
    // The 3.0 face beside the 2.0 one: the ratio is 3.0 over 2.0.
    row("3.0 co-simulation cycle", "BM_CoSimCycle3", "BM_CoSimCycle", "<= 1.00 (2.0 face)");
    row("3.0 Model Exchange cycle", "BM_MECycle3", "BM_MECycle", "<= 1.00 (2.0 face)");
    row("3.0 GetFMUState (reused) + SetFMUState", "BM_FMUStateGetSet3", "BM_FMUstateGetSet", "<= 1.00 (2.0 face)");
    row("3.0 Serialize + DeserializeFMUState", "BM_FMUStateSerialize3", "BM_FMUstateSerialize", "<= 1.00 (2.0 face)");
    const double cwd = ns(c, "BM_InstantiateFree_CwdSyscalls");
    char target[64];
    // The target moves with the machine: 1800 ns of directory calls give "<= 2000 ns".
    std::snprintf(target, sizeof target, "<= %.0f ns (cwd calls + 200)", cwd + 200);
    row("fmi2Instantiate + fmi2FreeInstance", "BM_InstantiateFree", "BM_InstantiateFree_Calloc", target);
    row("  its working-directory calls", "BM_InstantiateFree_CwdSyscalls", "BM_InstantiateFree_Calloc", "");
    row("fmi2DoStep, every category on", "BM_DoStepLogging/logging:1", "BM_DoStepLogging/logging:0", "");
    auto items = [&](int t) {
        auto it = c.results.find("BM_ParallelSteps/real_time/threads:" + std::to_string(t));
        return it == c.results.end() ? 0.0 : it->second.itemsPerSecond;
    };
    const double one = items(1);
    std::printf("\n%-10s %16s %12s  (cores: %u, target >= 90%% at 8)\n", "threads", "steps/s", "efficiency",
                std::thread::hardware_concurrency());
    // Efficiency is the total rate over t times the single-thread rate: 10 million steps/s on one
    // thread and 72 million on eight give 72 / 80 = 90.0%.
    for (int t : {1, 2, 4, 8})
        std::printf("%-10d %16.0f %11.1f%%\n", t, items(t), one > 0 ? 100.0 * items(t) / (t * one) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the library's own flags from argv, so whatever is left is
    // unknown and ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Has to come after the runs, which fill the collector through ReportRuns.
    printSummary(collector);
    benchmark::Shutdown();
    return 0;
}
