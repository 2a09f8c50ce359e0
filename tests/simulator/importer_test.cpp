// The simulator as an FMI 2.0 importer, on small FMUs of our own: a
// co-simulation step discarded with a request to terminate, fmi2Fatal and
// fmi2Error, a bouncing ball's state events under CVODE and Euler, an FMU that
// never lets time advance, a long run's memory and the end by a signal.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Importer : public ::testing::Test {
protected:
    Importer() : dir_("importer-test-") {}

    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string discard() { return testFmu(dir_.path(), "testDiscard", TEST_DISCARD_SO); }
    std::string fatal() { return testFmu(dir_.path(), "testFatal", TEST_FATAL_SO); }
    std::string ball() { return testFmu(dir_.path(), "testBall", TEST_BALL_SO); }

private:
    TempDir dir_;
};

// Column `name` of a results file, with the times.
std::vector<std::pair<double, double>> column(const std::string& file, const std::string& name) {
    const InputTable table = InputTable::read(file);
    size_t c = 0;
    while (c < table.names().size() && table.names()[c] != name) ++c;
    EXPECT_LT(c, table.names().size()) << name;
    std::vector<std::pair<double, double>> values;
    for (size_t r = 0; c < table.names().size() && r < table.rows(); ++r)
        values.emplace_back(table.time(r), table.value(r, c));
    return values;
}

std::vector<double> times(const std::string& file) {
    std::vector<double> t;
    for (const auto& [time, value] : column(file, "y")) t.push_back(time);
    return t;
}

// ---- co-simulation: fmi2Discard, a fixed step size, fmi2Fatal and fmi2Error ----

TEST_F(Importer, ADiscardedStepWithARequestToTerminateEndsTheRunCleanlyAtTheLastGoodTime) {
    const ProgramResult r = run({discard(), "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "note: the FMU asked to terminate at t = 0.55 s (fmi2DoStep returned fmi2Discard: cannot step past t = "
              "0.55 s)\n");
    EXPECT_THAT(r.out, HasSubstr("final: t = 0.55 s, y = 0.55 s (the FMU ended the simulation early)\n"));
    // The grid's times as computed, k * 0.1: the file holds them exactly.
    EXPECT_THAT(times(path("out.csv")), ::testing::ElementsAre(0, 0.1, 0.2, 3 * 0.1, 4 * 0.1, 5 * 0.1, 0.55));
    for (const auto& [t, y] : column(path("out.csv"), "y")) EXPECT_DOUBLE_EQ(y, t);
}

TEST_F(Importer, ADiscardedStepWithoutARequestToTerminateIsAnErrorAfterWritingWhatItHas) {
    const ProgramResult r =
        run({discard(), "--start-value", "askToTerminate", "false", "--output-file", path("out.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err,
        "fmu-simulator: error: fmi2DoStep returned fmi2Discard at t = 0.5 s and the FMU did not ask to terminate: "
        "cannot step past t = 0.55 s\n");
    EXPECT_EQ(times(path("out.csv")).size(), 6u);  // 0 to 0.5
}

TEST_F(Importer, AnFmuOfOneStepSizeGetsItEveryTimeAndNoShortLastStep) {
    // The FMU refuses any step of another size, or one that starts off its time.
    const ProgramResult r = run({discard(), "--start-value", "terminateAt", "1e9", "--stop-time", "1",
                                 "--output-interval", "0.3", "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "warning: the output interval does not divide the run and the FMU cannot shorten a communication step: "
              "the run ends at t = 0.9 s instead of 1 s\n");
    EXPECT_THAT(times(path("out.csv")), ::testing::ElementsAre(0, 0.3, 0.6, 0.8999999999999999));
    EXPECT_THAT(r.out, HasSubstr("from 0 to 0.9 s"));
    // 10^5 steps of 0.01: every one starts where the FMU is, with no drift.
    const ProgramResult longer = run({discard(), "--start-value", "terminateAt", "1e9", "--stop-time", "1000",
                                      "--output-interval", "0.01", "--output-file", path("out.csv")});
    ASSERT_EQ(longer.exitCode, 0) << longer.err;
    EXPECT_EQ(longer.err, "");
    EXPECT_EQ(column(path("out.csv"), "y").back().second, 1000.0);
}

TEST_F(Importer, AfterFmi2FatalNothingMoreIsCalledAndAfterFmi2ErrorOnlyFmi2FreeInstance) {
    for (const auto& [failWith, status] : {std::pair<const char*, const char*>{"4", "fmi2Fatal"}, {"3", "fmi2Error"}}) {
        const ProgramResult r = run({fatal(), "--start-value", "failWith", failWith, "--output-file", path("out.csv"),
                                     "--log-fmi-calls", "--log-file", path("calls.log")});
        EXPECT_EQ(r.exitCode, 1);
        // The FMU writes "called after" on stderr for every call it may not get.
        EXPECT_EQ(r.err, std::string("fmu-simulator: error: fmi2DoStep returned ") + status +
                             ": the model broke down at t = 0.3 s\n");
        const std::string calls = readFile(path("calls.log"));
        // The step, then nothing: after fmi2Error the instance is freed without a trace line.
        EXPECT_THAT(calls, EndsWith(std::string(", fmi2True) -> ") + status + "\n"));
        EXPECT_THAT(calls, HasSubstr("fmi2DoStep(0.3, "));
        EXPECT_EQ(times(path("out.csv")).size(), 4u) << "0 to 0.3 written";
    }
}

// ---- Model Exchange: a bouncing ball ----

constexpr double kGravity = 9.81;
constexpr double kRestitution = 0.7;

// The rows from the first impact to the second: (time, v, lastImpact).
struct AfterImpact {
    double t, v, lastImpact;
};
std::vector<AfterImpact> afterFirstImpact(const std::string& file) {
    const auto v = column(file, "v");
    const auto last = column(file, "lastImpact");
    const auto impacts = column(file, "impacts");
    std::vector<AfterImpact> rows;
    for (size_t i = 0; i < impacts.size(); ++i)
        if (impacts[i].second == 1) rows.push_back({v[i].first, v[i].second, last[i].second});
    return rows;
}

TEST_F(Importer, ABallBouncesUnderCvodeAtTheEventItsIndicatorLocates) {
    const ProgramResult r =
        run({ball(), "--interface-type", "me", "--relative-tolerance", "1e-8", "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double t1 = std::sqrt(2.0 / kGravity);  // dropped from 1 m at rest
    const std::vector<AfterImpact> rows = afterFirstImpact(path("out.csv"));
    ASSERT_GT(rows.size(), 10u);
    for (const AfterImpact& row : rows) {
        EXPECT_NEAR(row.lastImpact, t1, 1e-6);
        // Reinitialized there: up at e times the impact speed, then falling.
        EXPECT_NEAR(row.v, kRestitution * kGravity * t1 - kGravity * (row.t - t1), 1e-5) << row.t;
    }
    for (const auto& [t, h] : column(path("out.csv"), "h")) EXPECT_GT(h, -1e-6) << t;
    EXPECT_EQ(column(path("out.csv"), "v").back().second, 0.0);  // at rest at the end
}

TEST_F(Importer, ABallBouncesUnderEulerWhereItsEulerPathCrossesZero) {
    const double h = 0.01;
    const ProgramResult r = run({ball(), "--interface-type", "me", "--solver", "euler", "--output-interval", "0.01",
                                 "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The Euler path of the fall, and the time its straight last step crosses zero.
    double height = 1, speed = 0, t = 0;
    while (height + h * speed > 0) {
        height += h * speed;
        speed -= kGravity * h;
        t += h;
    }
    const double tau = -height / speed;
    const double crossing = t + tau;
    const double bounce = -kRestitution * (speed - kGravity * tau);  // both states move on the step's straight line
    const std::vector<AfterImpact> rows = afterFirstImpact(path("out.csv"));
    ASSERT_GT(rows.size(), 10u);
    for (const AfterImpact& row : rows) {
        EXPECT_NEAR(row.lastImpact, crossing, 1e-6 * h) << "within the tolerance of the step";
        // The located time may be off by the tolerance, and the speed by g times that.
        EXPECT_NEAR(row.v, bounce - kGravity * (row.t - row.lastImpact), 2 * kGravity * 1e-6 * h) << row.t;
    }
    EXPECT_NEAR(crossing, std::sqrt(2.0 / kGravity), 2 * h);
}

TEST_F(Importer, ABallThatAsksToTerminateEndsTheRunThereCleanly) {
    for (const char* solver : {"cvode", "euler"}) {
        const ProgramResult r = run({ball(), "--interface-type", "me", "--solver", solver, "--start-value",
                                     "stopAfterImpacts", "2", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.err, AllOf(StartsWith("note: the FMU asked to terminate at t = 1."),
                                 EndsWith(" s (terminateSimulation)\n")));
        const auto impacts = column(path("out.csv"), "impacts");
        EXPECT_EQ(impacts.back().second, 2);
        EXPECT_EQ(impacts.back().first, column(path("out.csv"), "lastImpact").back().second);
        EXPECT_THAT(r.out, HasSubstr("(the FMU ended the simulation early)"));
    }
}

TEST_F(Importer, AnFmuThatNeverLetsTimeAdvanceEndsTheRunWithAnError) {
    for (const char* solver : {"cvode", "euler"}) {
        const ProgramResult r = run({ball(), "--interface-type", "me", "--solver", solver, "--start-value", "stallAt",
                                     "0.25", "--output-file", path("out.csv")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  "fmu-simulator: error: the FMU does not let time advance: 1000 events in a row at t = 0.25 s\n")
            << solver;
        // 0 to 0.25 written, then both sides of each event in the stall.
        const auto h = column(path("out.csv"), "h");
        EXPECT_EQ(std::count_if(h.begin(), h.end(), [](const auto& row) { return row.first < 0.25; }), 25);
        EXPECT_NEAR(h.back().first, 0.25, 1e-12);
    }
}

TEST_F(Importer, CompletedIntegratorStepOnlyWhereNeededAndNominalsAskedFor) {
    const ProgramResult withBall =
        run({ball(), "--interface-type", "me", "--stop-time", "0.1", "--log-fmi-calls", "--log-file", path("a.log")});
    ASSERT_EQ(withBall.exitCode, 0) << withBall.err;
    EXPECT_THAT(readFile(path("a.log")),
                AllOf(HasSubstr("fmi2CompletedIntegratorStep(fmi2True, -> fmi2False, fmi2False)"),
                      HasSubstr("fmi2GetNominalsOfContinuousStates(-> {1, 10}, 2) -> fmi2OK")));
    // simpleThermal says completedIntegratorStepNotNeeded="true".
    const ProgramResult thermal = run(
        {FMU_ARCHIVE, "--interface-type", "me", "--stop-time", "0.1", "--log-fmi-calls", "--log-file", path("b.log")});
    ASSERT_EQ(thermal.exitCode, 0) << thermal.err;
    EXPECT_THAT(readFile(path("b.log")),
                AllOf(Not(HasSubstr("fmi2CompletedIntegratorStep")), HasSubstr("fmi2GetDerivatives")));
    EXPECT_EQ(thermal.err, "");  // everything went to the log file
}

// ---- a long run, and the end by a signal ----

TEST_F(Importer, ResidentMemoryStaysFlatOverALongRun) {
#ifdef FMU_SANITIZED
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows with the run";
#endif
    // The FMU allocates and frees a block through the host in every step, and
    // every step is an output row; a hundred times more of both must not show.
    long resident[2] = {0, 0};
    const char* stops[2] = {"1e4", "1e6"};
    for (int i = 0; i < 2; ++i) {
        const ProgramResult r = run({discard(), "--start-value", "terminateAt", "1e9", "--stop-time", stops[i],
                                     "--output-interval", "1", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        resident[i] = r.maxResidentKb;
    }
    EXPECT_LT(resident[1], resident[0] + 2048) << "peak resident kB: " << resident[0] << " and " << resident[1];
}

// The fmu-simulator-* folders under dir.
std::vector<std::string> unpacked(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (std::string(entry->d_name).rfind("fmu-simulator-", 0) == 0) names.push_back(entry->d_name);
        ::closedir(d);
    }
    return names;
}

TEST_F(Importer, ASignalEndsTheRunAndTakesTheTemporaryFolderWithIt) {
    const std::string fmu = discard();
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string tmp = path("tmp" + std::to_string(signal));
        ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
        const int pid = startProgram(
            {SIMULATOR, fmu, "--start-value", "terminateAt", "1e9", "--stop-time", "1e7", "--output-interval", "1"},
            path(""), {"TMPDIR=" + tmp});
        ASSERT_GT(pid, 0);
        // Wait until it has unpacked and is running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool running = false;
        while (!running && std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> dirs = unpacked(tmp);
            running = !dirs.empty() && fileExists(tmp + "/" + dirs[0] + "/binaries/linux64/testDiscard.so");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, signal);
        const ProgramResult r = waitProgram(pid, path(""));
        EXPECT_TRUE(running);
        EXPECT_EQ(r.signal, signal) << r.err;
        EXPECT_THAT(unpacked(tmp), ::testing::IsEmpty());
    }
}

}  // namespace
