// Checkpoint and restart across processes: a co-simulation state serialized
// into a file by this process is deserialized and restored by a freshly
// started one (this test binary again, running only the restart test), and
// the continued run is bit for bit the uninterrupted one. The snapshot holds
// no pointers, so nothing in it belongs to the process that wrote it.
//
// What a snapshot does not hold, the restarted host supplies as the first one
// did: the same parameters through initialization (the model computes its
// block constants there) and the same inputs per step.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fmu_fixture.h"

extern char** environ;

namespace {

constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kInitialTemperature = 5, kHeatCapacity = 6;
constexpr int kStepsBefore = 250;
constexpr int kStepsAfter = 250;
constexpr double kStep = 0.02;
constexpr char kStateVariable[] = "FMU_CHECKPOINT_STATE";
constexpr char kOutputVariable[] = "FMU_CHECKPOINT_OUTPUT";
constexpr char kRestartTest[] = "Checkpoint.RestartFromTheFileInTheEnvironment";

using Bytes = std::vector<char>;

class Checkpoint : public FmuTest {
protected:
    // A co-simulation instance initialized as both processes do it.
    fmi2Component start() {
        fmi2Component c = instantiate(fmi2CoSimulation);
        EXPECT_NE(c, nullptr);
        const fmi2ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
        const double values[] = {35.5, 0.7};
        EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu.fmi2SetReal(c, parameters, 2, values), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }

    // Steps `from` to `to`, each with its own input and input derivative, and
    // returns every output that the host reads after each step.
    std::vector<double> steps(fmi2Component c, int from, int to) {
        std::vector<double> outputs;
        const fmi2ValueReference read[] = {kTime, kU, kY, kX, kDer};
        for (int k = from; k < to; ++k) {
            const double u = 3.0 * std::sin(0.05 * k) - 1.0;
            const double slope = 0.15 * std::cos(0.05 * k);
            const fmi2Integer order = 1;
            EXPECT_EQ(fmu.fmi2SetReal(c, &kU, 1, &u), fmi2OK);
            EXPECT_EQ(fmu.fmi2SetRealInputDerivatives(c, &kU, 1, &order, &slope), fmi2OK);
            EXPECT_EQ(fmu.fmi2DoStep(c, k * kStep, kStep, fmi2True), fmi2OK);
            double values[5];
            EXPECT_EQ(fmu.fmi2GetReal(c, read, 5, values), fmi2OK);
            double derivative = 0.0;
            EXPECT_EQ(fmu.fmi2GetRealOutputDerivatives(c, &kY, 1, &order, &derivative), fmi2OK);
            double last = 0.0;
            EXPECT_EQ(fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
            outputs.insert(outputs.end(), values, values + 5);
            outputs.push_back(derivative);
            outputs.push_back(last);
        }
        return outputs;
    }

    Bytes serialize(fmi2Component c) {
        fmi2FMUstate state = nullptr;
        EXPECT_EQ(fmu.fmi2GetFMUstate(c, &state), fmi2OK);
        size_t size = 0;
        EXPECT_EQ(fmu.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
        Bytes bytes(size);
        EXPECT_EQ(fmu.fmi2SerializeFMUstate(c, state, bytes.data(), bytes.size()), fmi2OK);
        EXPECT_EQ(fmu.fmi2FreeFMUstate(c, &state), fmi2OK);
        return bytes;
    }
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fresh temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "checkpoint-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDirectory() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs this test binary again with only `test` and the extra environment
// entries; the exit status, or -1 when it cannot be started.
int runThisBinary(const char* test, const std::vector<std::string>& extra) {
    // The executable's own path (under valgrind too, which reports the
    // program it runs, not itself).
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return -1;
    self.resize(static_cast<size_t>(length));
    const std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> entries(extra);
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(Checkpoint, RestartInAFreshProcessContinuesBitForBit) {
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string statePath = directory.path() + "/state.bin";
    const std::string outputPath = directory.path() + "/continued.bin";

    fmi2Component c = start();
    steps(c, 0, kStepsBefore);
    const Bytes state = serialize(c);
    ASSERT_EQ(state.size(), 72u);
    writeFile(statePath, state.data(), state.size());
    const std::vector<double> uninterrupted = steps(c, kStepsBefore, kStepsBefore + kStepsAfter);

    ASSERT_EQ(runThisBinary(kRestartTest, {std::string(kStateVariable) + "=" + statePath,
                                           std::string(kOutputVariable) + "=" + outputPath}),
              0);
    const Bytes continued = readFile(outputPath);
    ASSERT_EQ(continued.size(), uninterrupted.size() * sizeof(double));
    EXPECT_EQ(std::memcmp(continued.data(), uninterrupted.data(), continued.size()), 0);
}

// The restarted process's half; runs only when started by the test above.
TEST_F(Checkpoint, RestartFromTheFileInTheEnvironment) {
    const char* statePath = getenv(kStateVariable);
    const char* outputPath = getenv(kOutputVariable);
    if (statePath == nullptr || outputPath == nullptr) GTEST_SKIP() << "started only by the checkpoint test";

    fmi2Component c = start();
    const Bytes bytes = readFile(statePath);
    ASSERT_EQ(bytes.size(), 72u);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmu.fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), &state), fmi2OK);
    ASSERT_EQ(fmu.fmi2SetFMUstate(c, state), fmi2OK);
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &state), fmi2OK);
    // Restored exactly: taken again, the state is the same bytes.
    EXPECT_EQ(serialize(c), bytes);
    const std::vector<double> continued = steps(c, kStepsBefore, kStepsBefore + kStepsAfter);
    writeFile(outputPath, continued.data(), continued.size() * sizeof(double));
}

}  // namespace
