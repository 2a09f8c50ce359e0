// Separate instances driven from eight threads at once give, bit for bit, what
// the same runs give one after another: instances share nothing but the
// process-wide model globals, which only outside readers watch.
#include <cmath>
#include <cstring>
#include <latch>
#include <thread>

#include "fmu_fixture.h"

namespace {

constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kInitialTemperature = 5, kHeatCapacity = 6;
constexpr int kThreads = 8;
constexpr int kSteps = 40000;
constexpr double kStep = 0.01;

// Everything one run read, in order; `failed` names the first call that did
// not return what it should.
struct Record {
    std::vector<double> values;
    std::string failed;
};

// Each run has its own parameters and input, so that crossed instances show.
double inputAt(int run, int k) { return std::sin(0.01 * k + run) * (run + 1); }

void expectStatus(Record& out, fmi2Status status, fmi2Status expected, const char* call) {
    if (status != expected && out.failed.empty()) out.failed = call;
}

fmi2Component instantiateRun(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks, fmi2Type type, int run,
                             Record& out) {
    const std::string name = "run" + std::to_string(run);
    fmi2Component c = fmu.fmi2Instantiate(name.c_str(), type, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) {
        out.failed = "fmi2Instantiate";
        return nullptr;
    }
    const fmi2ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
    const double values[] = {20.0 + run, 1.0 + 0.5 * run};
    expectStatus(out, fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK, "fmi2SetupExperiment");
    expectStatus(out, fmu.fmi2EnterInitializationMode(c), fmi2OK, "fmi2EnterInitializationMode");
    expectStatus(out, fmu.fmi2SetReal(c, parameters, 2, values), fmi2OK, "fmi2SetReal");
    expectStatus(out, fmu.fmi2ExitInitializationMode(c), fmi2OK, "fmi2ExitInitializationMode");
    return c;
}

// Co-simulation: input, input derivative every other step, step, outputs,
// output derivative and last time; a snapshot taken and restored now and then.
Record coSimulationRun(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks, int run) {
    Record out;
    fmi2Component c = instantiateRun(fmu, callbacks, fmi2CoSimulation, run, out);
    if (c == nullptr) return out;
    fmi2FMUstate snapshot = nullptr;
    const fmi2ValueReference read[] = {kTime, kY, kX, kDer};
    for (int k = 0; k < kSteps; ++k) {
        const double u = inputAt(run, k);
        expectStatus(out, fmu.fmi2SetReal(c, &kU, 1, &u), fmi2OK, "fmi2SetReal");
        if (k % 2 == 0) {
            const fmi2Integer order = 1;
            const double slope = std::cos(0.01 * k + run);
            expectStatus(out, fmu.fmi2SetRealInputDerivatives(c, &kU, 1, &order, &slope), fmi2OK,
                         "fmi2SetRealInputDerivatives");
        }
        expectStatus(out, fmu.fmi2DoStep(c, k * kStep, kStep, fmi2True), fmi2OK, "fmi2DoStep");
        double values[4];
        expectStatus(out, fmu.fmi2GetReal(c, read, 4, values), fmi2OK, "fmi2GetReal");
        out.values.insert(out.values.end(), values, values + 4);
        const fmi2Integer order = 1;
        double derivative = 0.0;
        expectStatus(out, fmu.fmi2GetRealOutputDerivatives(c, &kY, 1, &order, &derivative), fmi2OK,
                     "fmi2GetRealOutputDerivatives");
        double last = 0.0;
        expectStatus(out, fmu.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK, "fmi2GetRealStatus");
        out.values.push_back(derivative);
        out.values.push_back(last);
        if (k % 500 == 0) {
            expectStatus(out, fmu.fmi2GetFMUstate(c, &snapshot), fmi2OK, "fmi2GetFMUstate");
            expectStatus(out, fmu.fmi2SetFMUstate(c, snapshot), fmi2OK, "fmi2SetFMUstate");
        }
    }
    expectStatus(out, fmu.fmi2FreeFMUstate(c, &snapshot), fmi2OK, "fmi2FreeFMUstate");
    expectStatus(out, fmu.fmi2Terminate(c), fmi2OK, "fmi2Terminate");
    fmu.fmi2FreeInstance(c);
    return out;
}

// Model Exchange: the host integrates with explicit Euler through time, states
// and derivatives, reading the output after every completed step.
Record modelExchangeRun(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks, int run) {
    Record out;
    fmi2Component c = instantiateRun(fmu, callbacks, fmi2ModelExchange, run, out);
    if (c == nullptr) return out;
    fmi2EventInfo info{};
    expectStatus(out, fmu.fmi2NewDiscreteStates(c, &info), fmi2OK, "fmi2NewDiscreteStates");
    expectStatus(out, fmu.fmi2EnterContinuousTimeMode(c), fmi2OK, "fmi2EnterContinuousTimeMode");
    double x = 0.0;
    expectStatus(out, fmu.fmi2GetContinuousStates(c, &x, 1), fmi2OK, "fmi2GetContinuousStates");
    for (int k = 0; k < kSteps; ++k) {
        const double u = inputAt(run, k);
        expectStatus(out, fmu.fmi2SetTime(c, k * kStep), fmi2OK, "fmi2SetTime");
        expectStatus(out, fmu.fmi2SetReal(c, &kU, 1, &u), fmi2OK, "fmi2SetReal");
        expectStatus(out, fmu.fmi2SetContinuousStates(c, &x, 1), fmi2OK, "fmi2SetContinuousStates");
        double dx = 0.0;
        expectStatus(out, fmu.fmi2GetDerivatives(c, &dx, 1), fmi2OK, "fmi2GetDerivatives");
        x += kStep * dx;
        fmi2Boolean enterEventMode = fmi2True;
        fmi2Boolean terminate = fmi2True;
        expectStatus(out, fmu.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK,
                     "fmi2CompletedIntegratorStep");
        double y = 0.0;
        expectStatus(out, fmu.fmi2GetReal(c, &kY, 1, &y), fmi2OK, "fmi2GetReal");
        out.values.push_back(dx);
        out.values.push_back(y);
    }
    expectStatus(out, fmu.fmi2Terminate(c), fmi2OK, "fmi2Terminate");
    fmu.fmi2FreeInstance(c);
    return out;
}

using RecordFunction = Record (*)(Fmi2Library&, const fmi2CallbackFunctions&, int);

class Parallel : public FmuTest {
protected:
    // Every run once on this thread, then all at once on their own threads.
    void expectParallelEqualsSerial(RecordFunction runOnce) {
        std::vector<Record> serial;
        for (int run = 0; run < kThreads; ++run) serial.push_back(runOnce(fmu, callbacks, run));
        std::vector<Record> parallel(kThreads);
        std::vector<std::thread> threads;
        std::latch ready(kThreads);  // all start together, so that the runs overlap
        for (int run = 0; run < kThreads; ++run) {
            threads.emplace_back([&, run] {
                ready.arrive_and_wait();
                parallel[run] = runOnce(fmu, callbacks, run);
            });
        }
        for (auto& thread : threads) thread.join();
        for (int run = 0; run < kThreads; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            EXPECT_EQ(serial[run].failed, "");
            EXPECT_EQ(parallel[run].failed, "");
            ASSERT_EQ(parallel[run].values.size(), serial[run].values.size());
            EXPECT_EQ(std::memcmp(parallel[run].values.data(), serial[run].values.data(),
                                  serial[run].values.size() * sizeof(double)),
                      0);
        }
        // The runs differ from each other, so an instance that read another's
        // values would have shown above.
        EXPECT_NE(serial[0].values, serial[1].values);
        EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    }
};

TEST_F(Parallel, CoSimulationOnEightThreadsMatchesASerialRun) { expectParallelEqualsSerial(coSimulationRun); }

TEST_F(Parallel, ModelExchangeOnEightThreadsMatchesASerialRun) { expectParallelEqualsSerial(modelExchangeRun); }

}  // namespace
