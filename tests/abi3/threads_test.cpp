// Instances of the FMI 3.0 face never change each other's results: on
// several threads at once, and interleaved call by call on one thread, each
// run gives what it gives alone.
#include <thread>

#include "fmu3_fixture.h"

namespace {

using namespace fmi3test;

// What tells one run from another. The temperatures and capacities differ from run to run, so a
// value that leaks between instances shows up in the outputs.
struct RunCase {
    Interface interface;
    double initialTemperature, heatCapacity;
};

class Threads3 : public Fmu3Test {
protected:
    // A run split in calls: start() then step() n times; each step's outputs.
    struct Session {
        // Copies r and creates no instance yet, so a session can still be copied into a vector
        // without two sessions holding one handle.
        Session(Fmi3Library* library, const RunCase& r) : f(library), run(r) {}
        Fmi3Library* f;
        fmi3Instance c = nullptr;
        RunCase run;
        // The host's own copy of the state in Model Exchange, where step() integrates it;
        // co-simulation leaves it at 0.0.
        double x = 0.0;
        std::vector<double> outputs;
        // Once set it stays set: step() then returns at once, and the test checks it at the end of
        // the run.
        bool failed = false;

        void start(LogRecorder* log) {
            c = run.interface == Interface::ModelExchange
                    ? f->fmi3InstantiateModelExchange("m", SIMPLETHERMAL_GUID, nullptr, false, false, log,
                                                      LogRecorder::logMessage3)
                    : f->fmi3InstantiateCoSimulation("c", SIMPLETHERMAL_GUID, nullptr, false, false, false, false,
                                                     nullptr, 0, log, LogRecorder::logMessage3, nullptr);
            if (c == nullptr) {
                failed = true;
                return;
            }
            const fmi3ValueReference parameters[] = {kT0, kC};
            const double values[] = {run.initialTemperature, run.heatCapacity};
            // With |= each call is made even after an earlier one has failed, and the failure is
            // kept.
            failed |= f->fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0) != fmi3OK;
            failed |= f->fmi3SetFloat64(c, parameters, 2, values, 2) != fmi3OK;
            failed |= f->fmi3ExitInitializationMode(c) != fmi3OK;
            // In Model Exchange the host integrates, so x must begin at the state the library
            // initialised; otherwise the first step would overwrite that state with 0.0.
            if (run.interface == Interface::ModelExchange) {
                failed |= f->fmi3EnterContinuousTimeMode(c) != fmi3OK;
                failed |= f->fmi3GetContinuousStates(c, &x, 1) != fmi3OK;
            }
        }
        void step(int i) {
            if (failed) return;
            // The input cycles every seven steps: -0.5 at i = 0, 0.0 at i = 2, 1.0 at i = 6, then
            // -0.5 again at i = 7.
            const double u = 0.25 * (i % 7) - 0.5, h = 0.1;
            const fmi3ValueReference in = kU, out[] = {kY, kX, kDer};
            double values[3] = {};
            failed |= f->fmi3SetFloat64(c, &in, 1, &u, 1) != fmi3OK;
            if (run.interface == Interface::ModelExchange) {
                // Time and state go in before the outputs are read, so the values belong to i * h;
                // x then takes an Euler step that the next call hands over. Co-simulation reads
                // after the step, at (i + 1) * h, so outputs compare only within one interface.
                failed |= f->fmi3SetTime(c, i * h) != fmi3OK;
                failed |= f->fmi3SetContinuousStates(c, &x, 1) != fmi3OK;
                failed |= f->fmi3GetFloat64(c, out, 3, values, 3) != fmi3OK;
                x += h * values[2];
            } else {
                bool event = false, terminate = false, early = false;
                double last = 0.0;
                failed |= f->fmi3DoStep(c, i * h, h, true, &event, &terminate, &early, &last) != fmi3OK;
                failed |= f->fmi3GetFloat64(c, out, 3, values, 3) != fmi3OK;
            }
            outputs.insert(outputs.end(), values, values + 3);
        }
        void finish() {
            if (c != nullptr) f->fmi3FreeInstance(c);
            c = nullptr;
        }
    };

    static constexpr int kSteps = 200;
    const std::vector<RunCase> runs = {{Interface::CoSimulation, 20.0, 1.0},  {Interface::CoSimulation, 5.0, 4.0},
                                       {Interface::ModelExchange, 30.0, 0.5}, {Interface::ModelExchange, -3.0, 2.0},
                                       {Interface::CoSimulation, 0.0, 0.25},  {Interface::ModelExchange, 1.0, 8.0}};

    // The reference results, in the order of runs: an instance is freed before the next is
    // created, so no two of these overlap.
    std::vector<std::vector<double>> alone() {
        std::vector<std::vector<double>> out;
        for (const RunCase& run : runs) {
            Session s(&fmu, run);
            s.start(&log);
            for (int i = 0; i < kSteps; ++i) s.step(i);
            s.finish();
            EXPECT_FALSE(s.failed);
            out.push_back(s.outputs);
        }
        return out;
    }
};

TEST_F(Threads3, InterleavedOnOneThread) {
    const auto expected = alone();
    std::vector<Session> sessions;
    for (const RunCase& run : runs) sessions.push_back(Session(&fmu, run));
    // All instances are started before the first step, so six are alive together and take turns
    // step by step.
    for (auto& s : sessions) s.start(&log);
    for (int i = 0; i < kSteps; ++i) {
        for (auto& s : sessions) s.step(i);
    }
    for (size_t k = 0; k < sessions.size(); ++k) {
        sessions[k].finish();
        EXPECT_FALSE(sessions[k].failed);
        // Compared exactly, without a tolerance: the same calls must give the same bits.
        EXPECT_EQ(sessions[k].outputs, expected[k]) << "run " << k;
    }
}

TEST_F(Threads3, OnSeveralThreadsAtOnce) {
    const auto expected = alone();
    for (int round = 0; round < 5; ++round) {
        std::vector<Session> sessions;
        // The vector is filled before a thread starts, because the threads hold references to its
        // elements and growth would move them.
        for (const RunCase& run : runs) sessions.push_back(Session(&fmu, run));
        std::vector<std::thread> threads;
        for (auto& s : sessions) {
            // A session belongs to one thread, while the library and log are shared by all.
            // Failures are kept in s.failed and checked after the join.
            threads.emplace_back([&s, this] {
                s.start(&log);
                for (int i = 0; i < kSteps; ++i) s.step(i);
                s.finish();
            });
        }
        for (auto& t : threads) t.join();
        for (size_t k = 0; k < sessions.size(); ++k) {
            EXPECT_FALSE(sessions[k].failed);
            EXPECT_EQ(sessions[k].outputs, expected[k]) << "round " << round << ", run " << k;
        }
    }
}

}  // namespace
