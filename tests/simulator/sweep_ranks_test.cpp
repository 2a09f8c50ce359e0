// Sweeps on MPI ranks against the local sweep on worker processes, through
// the built program: the same files byte for byte, the faults that end them
// (a failing run, a process that dies, a signal), and the progress line on a
// terminal.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "simulator/cli/progress.h"
#include "simulator/files/archive.h"
#include "simulator/sweep/cluster.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string shippedInput() { return std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv"; }

// The names in a folder, without "." and "..".
std::vector<std::string> entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The lines of a run's report that name a run.
std::string runLines(const std::string& out) {
    std::istringstream in(out);
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("run ", 0) == 0) lines += line + "\n";
    return lines;
}

class Ranks : public ::testing::Test {
protected:
    Ranks() : dir_("sweep-ranks-test-") { ::mkdir(tmp().c_str(), 0700); }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    const std::string& dir_path() const { return dir_.path(); }
    // Every process's TMPDIR, so that what they leave there is seen.
    std::string tmp() const { return path("tmp"); }
    std::vector<std::string> environment() const {
        // Open MPI refuses to run as root without both; a test machine's CI often is root.
        return {"TMPDIR=" + tmp(), "OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1",
#ifdef FMU_SANITIZED
                // The MPI library keeps what it allocated until the process ends.
                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
#endif
        };
    }

    // The simulator alone (ranks 0) or under mpirun with that many ranks.
    std::vector<std::string> command(int ranks, const std::vector<std::string>& args) const {
        std::vector<std::string> all;
        if (ranks > 0) {
#ifdef MPIEXEC
            all = {MPIEXEC, "--oversubscribe", "-np", std::to_string(ranks)};
#endif
        }
        all.push_back(SIMULATOR);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    ProgramResult run(int ranks, const std::vector<std::string>& args) {
        return runProgram(command(ranks, args), dir_.path(), environment());
    }

    std::string fatal() { return testFmu(dir_.path(), "testFatal", TEST_FATAL_SO); }

    // The output file is there only complete, under its own name, and nothing is left beside it.
    void expectNoOutput(const std::string& name) {
        EXPECT_FALSE(fileExists(path(name)));
        for (const std::string& entry : entries(dir_.path())) EXPECT_THAT(entry, Not(HasSubstr(".partial-")));
    }

private:
    TempDir dir_;
};

void skipWithoutMpi() {
#ifndef MPIEXEC
    GTEST_SKIP() << "the simulator is built without MPI (FMU_SIMULATOR_MPI=OFF)";
#endif
}

TEST_F(Ranks, GiveTheLocalSweepsFilesAndLinesByteForByte) {
    skipWithoutMpi();
    if (IsSkipped()) return;
    const bool plot = gnuplotOnPath();
    auto sweep = [&](int ranks, const std::string& name) {
        std::vector<std::string> args{
            FMU_ARCHIVE,    "--input-file",  shippedInput(),     "--sweep",
            "heatCapacity", "1:10:40",       "--sweep",          "capacitorInitialTemperature",
            "10,30",        "--output-file", path(name + ".csv")};
        if (ranks == 0) args.insert(args.end(), {"-j", "4"});
        if (plot) args.insert(args.end(), {"--plot", path(name + ".svg")});
        const ProgramResult r = run(ranks, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    const ProgramResult local = sweep(0, "local");
    ASSERT_EQ(runLines(local.out).size() > 0, true);
    for (int ranks : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        const std::string name = "ranks" + std::to_string(ranks);
        const ProgramResult r = sweep(ranks, name);
        EXPECT_THAT(r.out, HasSubstr("80 runs of heatCapacity, capacitorInitialTemperature on " +
                                     std::to_string(ranks) + (ranks == 1 ? " MPI rank\n" : " MPI ranks\n")));
        EXPECT_EQ(runLines(r.out), runLines(local.out));
        EXPECT_TRUE(readFile(path(name + ".csv")) == readFile(path("local.csv")));
        if (plot) {
            EXPECT_TRUE(readFile(path(name + ".svg")) == readFile(path("local.svg")));
        }
        EXPECT_THAT(entries(tmp()), testing::IsEmpty());
    }
}

// Files written by the workers and ranks that made the runs: each the same
// as one worker's, and the index too.
TEST_F(Ranks, WriteTheRunsFilesAsOneWorkerDoes) {
    auto sweep = [&](int ranks, const std::string& jobs, const std::string& name) {
        std::vector<std::string> args{FMU_ARCHIVE,    "--input-file",  shippedInput(),  "--sweep",
                                      "heatCapacity", "1:10:12",       "--sweep",       "capacitorInitialTemperature",
                                      "10,30",        "--output-file", path(name) + "/"};
        if (!jobs.empty()) args.insert(args.end(), {"-j", jobs});
        const ProgramResult r = run(ranks, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    const ProgramResult one = sweep(0, "1", "one");
    std::vector<std::string> files = entries(path("one"));
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 25u);
    EXPECT_EQ(files.front(), "index.csv");
    EXPECT_EQ(files.back(), "run-00024.csv");
    std::vector<std::pair<int, std::string>> others{{0, "4"}};
#ifdef MPIEXEC
    others.insert(others.end(), {{2, ""}, {3, ""}});
#endif
    for (const auto& [ranks, jobs] : others) {
        const std::string name = "ranks" + std::to_string(ranks) + "j" + jobs;
        SCOPED_TRACE(name);
        const ProgramResult r = sweep(ranks, jobs, name);
        EXPECT_EQ(runLines(r.out), runLines(one.out));
        std::vector<std::string> written = entries(path(name));
        std::sort(written.begin(), written.end());
        ASSERT_EQ(written, files);
        for (const std::string& file : files)
            EXPECT_TRUE(readFile(path(name + "/" + file)) == readFile(path("one/" + file))) << file;
    }
}

// An FMI 3.0 sweep of 64-bit integers, arrays and the structural parameter
// that sizes one, on ranks as on worker processes, byte for byte.
TEST_F(Ranks, SweepAnFmi3FmusExactValuesAsTheLocalSweepDoes) {
    skipWithoutMpi();
    if (IsSkipped()) return;
    const std::string fmu = testFmu(dir_path(), "testTypes3", TEST_TYPES3_SO);
    auto sweep = [&](int ranks, const std::string& name) {
        std::vector<std::string> args{fmu,
                                      "--stop-time",
                                      "0.3",
                                      "--sweep",
                                      "int64In",
                                      "9007199254740993:9007199254741001:5",
                                      "--sweep",
                                      "n",
                                      "1,3,2",
                                      "--sweep",
                                      "vector",
                                      "1 2 3,0.1 0.2 0.3",
                                      "--output-file",
                                      path(name + ".csv")};
        if (ranks == 0) args.insert(args.end(), {"-j", "4"});
        const ProgramResult r = run(ranks, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    const ProgramResult local = sweep(0, "local");
    EXPECT_THAT(readFile(path("local.csv")), HasSubstr("\n30,9007199254741001,2,\"0.1 0.2 0.3\",0.3,"));
    const ProgramResult ranked = sweep(2, "ranks");
    EXPECT_EQ(runLines(ranked.out), runLines(local.out));
    EXPECT_TRUE(readFile(path("ranks.csv")) == readFile(path("local.csv")));
}

// A system's sweep over a component's parameter by its hierarchical name and
// a system parameter connector: every form of results the same on one
// worker, on several and on MPI ranks, each run's file what the single run
// of those values writes.
TEST_F(Ranks, SweepASystemAsOneFmuIsSwept) {
    testFmu(dir_path(), "testGain", TEST_GAIN_SO);
    testFmu(dir_path(), "testGain3", TEST_GAIN3_SO);
    testFmu(dir_path(), "testGainMe", TEST_GAIN_ME_SO);
    auto component = [](const std::string& name, const std::string& fmu) {
        return "<ssd:Component name=\"" + name + "\" source=\"" + fmu +
               "\"><ssd:Connectors><ssd:Connector name=\"u1\" kind=\"input\"/><ssd:Connector name=\"k1\" "
               "kind=\"parameter\"/><ssd:Connector name=\"c\" kind=\"parameter\"/><ssd:Connector name=\"y1\" "
               "kind=\"output\"/><ssd:Connector name=\"x\" kind=\"output\"/></ssd:Connectors></ssd:Component>";
    };
    // The same sweep as co-simulation, where h sees g's output of the last
    // point, and integrated as one Model Exchange model, where it sees it at once.
    struct Row {
        std::string name, g, h;
        std::vector<std::string> more;
        std::string kind, last;
    };
    for (const Row& row : std::vector<Row>{{"cs",
                                            "testGain.fmu",
                                            "testGain3.fmu",
                                            {},
                                            "Root: co-simulation of 2 components (Gauss-Seidel)",
                                            "run 6 (g.k1=2, gain=1.5): t = 0.5 s, y = 1.125, g.x = 0.1875\n"},
                                           {"me",
                                            "testGainMe.fmu",
                                            "testGainMe.fmu",
                                            {"--interface-type", "me"},
                                            "Root: Model Exchange of 2 components (2 integrated, CVODE",
                                            "run 6 (g.k1=2, gain=1.5): t = 0.5 s, y = 1.5, g.x = 0.250001\n"}}) {
        SCOPED_TRACE(row.name);
        auto at = [&](const std::string& name) { return path(row.name + "-" + name); };
        // g.y1 = g.k1 t + g.c feeds h.y1 = h.k1 g.y1, gain the system's own parameter that reaches h.k1.
        writeFile(
            at("SystemStructure.ssd"),
            "<?xml version=\"1.0\"?>\n<ssd:SystemStructureDescription "
            "xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
            "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" version=\"1.0\" name=\"swept\">"
            "<ssd:System name=\"Root\"><ssd:Connectors><ssd:Connector name=\"t\" kind=\"input\"><ssc:Real/>"
            "</ssd:Connector><ssd:Connector name=\"gain\" kind=\"parameter\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"y\" kind=\"output\"><ssc:Real/></ssd:Connector></ssd:Connectors><ssd:Elements>" +
                component("g", row.g) + component("h", row.h) +
                "</ssd:Elements><ssd:Connections>"
                "<ssd:Connection startConnector=\"t\" endElement=\"g\" endConnector=\"u1\"/>"
                "<ssd:Connection startConnector=\"gain\" endElement=\"h\" endConnector=\"k1\"/>"
                "<ssd:Connection startElement=\"g\" startConnector=\"y1\" endElement=\"h\" endConnector=\"u1\"/>"
                "<ssd:Connection startElement=\"h\" startConnector=\"y1\" endConnector=\"y\"/>"
                "</ssd:Connections></ssd:System><ssd:DefaultExperiment startTime=\"0\" stopTime=\"0.5\"/>"
                "</ssd:SystemStructureDescription>\n");
        writeFile(at("in.csv"), "time,t\n0,0\n1,1\n");
        std::vector<std::string> common{at("SystemStructure.ssd"),
                                        "--input-file",
                                        at("in.csv"),
                                        "--output-interval",
                                        "0.125",
                                        "--output-variable",
                                        "y",
                                        "--output-variable",
                                        "g.x"};
        common.insert(common.end(), row.more.begin(), row.more.end());
        auto sweep = [&](int ranks, const std::string& jobs, const std::string& output, std::vector<std::string> more) {
            std::vector<std::string> args = common;
            args.insert(args.end(),
                        {"--sweep", "g.k1", "1,2", "--sweep", "gain", "0.5:1.5:3", "--output-file", output});
            args.insert(args.end(), more.begin(), more.end());
            if (!jobs.empty()) args.insert(args.end(), {"-j", jobs});
            const ProgramResult r = run(ranks, args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return r;
        };
        const bool plot = gnuplotOnPath();
        auto plotted = [&](const std::string& name) {
            return plot ? std::vector<std::string>{"--plot", at(name + ".svg")} : std::vector<std::string>{};
        };
        const ProgramResult one = sweep(0, "1", at("one.csv"), plotted("one"));
        EXPECT_THAT(one.out, HasSubstr(row.kind));
        EXPECT_THAT(one.out, HasSubstr("; 6 runs of g.k1, gain on 1 worker process\n"));
        EXPECT_THAT(one.out, HasSubstr(row.last));
        EXPECT_THAT(readFile(at("one.csv")), HasSubstr("\"run\",\"g.k1\",\"gain\",\"time\",\"y\",\"g.x\"\n"));
        sweep(0, "1", at("one") + "/", {});
        sweep(0, "1", at("onemat") + "/", {"--output-format", "mat"});
        std::vector<std::pair<int, std::string>> others{{0, "3"}};
#ifdef MPIEXEC
        others.push_back({3, ""});
#endif
        for (const auto& [ranks, jobs] : others) {
            const std::string name = "ranks" + std::to_string(ranks) + "j" + jobs;
            SCOPED_TRACE(name);
            const ProgramResult r = sweep(ranks, jobs, at(name + ".csv"), plotted(name));
            EXPECT_EQ(runLines(r.out), runLines(one.out));
            EXPECT_TRUE(readFile(at(name + ".csv")) == readFile(at("one.csv")));
            if (plot) {
                EXPECT_TRUE(readFile(at(name + ".svg")) == readFile(at("one.svg")));
                EXPECT_THAT(readFile(at("one.svg")), HasSubstr("g.k1=2, gain=1.5"));
            }
            for (const char* format : {"csv", "mat"}) {
                const std::string folder = std::string(format) == "csv" ? "one" : "onemat";
                sweep(ranks, jobs, at(name + format) + "/", {"--output-format", format});
                std::vector<std::string> files = entries(at(folder));
                ASSERT_EQ(files.size(), 7u);
                for (const std::string& file : files)
                    EXPECT_TRUE(readFile(at(name + format + "/" + file)) == readFile(at(folder + "/" + file))) << file;
            }
        }
        std::vector<std::string> single = common;
        single.insert(single.end(),
                      {"--start-value", "g.k1", "2", "--start-value", "gain", "1", "--output-file", at("single.csv")});
        ASSERT_EQ(run(0, single).exitCode, 0);
        EXPECT_TRUE(readFile(at("single.csv")) == readFile(at("one/run-00005.csv")));
        // A name the system does not have, and a value its variable cannot take.
        for (const auto& [swept, message] : {std::pair{"g.nothing",
                                                       "--sweep: the system has no variable or connector "
                                                       "named 'g.nothing'"},
                                             std::pair{"g.y1", "--sweep: 'g.y1' cannot be set"},
                                             std::pair{"y", "--sweep: 'y' is an output connector of the system"}}) {
            std::vector<std::string> args = common;
            args.insert(args.end(), {"--sweep", swept, "1,2"});
            const ProgramResult r = run(0, args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_THAT(r.err, HasSubstr(message));
        }
    }
}

// A failing run ends the sweep on every rank, or every worker, and names the run.
TEST_F(Ranks, AFailingRunEndsTheSweepWithItsNameAndValues) {
    const std::string fmu = fatal();
    for (int ranks : {0, 3}) {
        SCOPED_TRACE(ranks == 0 ? "worker processes" : "MPI ranks");
        if (ranks > 0) skipWithoutMpi();
        if (IsSkipped()) return;
        std::vector<std::string> args{
            fmu,          "--sweep",       "failAt",      "2,2,0.35,2,2,2,2,2", "--output-file", path("out.csv"),
            "--log-file", path("run.log"), "--logging-on"};
        if (ranks == 0) args.insert(args.end(), {"-j", "3"});
        const ProgramResult r = run(ranks, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("fmu-simulator: error: run 3 (failAt=0.35): fmi2DoStep"));
        expectNoOutput("out.csv");
        EXPECT_THAT(entries(tmp()), testing::IsEmpty());
        // Each rank but the first logs to a file of its own, not over rank 0's.
        std::string logs = readFile(path("run.log"));
        for (int rank = 1; rank < ranks; ++rank) {
            EXPECT_TRUE(fileExists(path("run.log.rank" + std::to_string(rank))));
            logs += readFile(path("run.log.rank" + std::to_string(rank)));
        }
        EXPECT_THAT(logs, HasSubstr("the model broke down at t = 0.3 s"));
    }
}

// A process killed in the middle of a run, as by a crash of the FMU or of a
// node, ends the whole sweep; the output file never appears.
TEST_F(Ranks, AProcessThatDiesEndsTheSweepWithoutAnOutputFile) {
    const std::string fmu = fatal();
    for (int ranks : {0, 3}) {
        SCOPED_TRACE(ranks == 0 ? "worker processes" : "MPI ranks");
        if (ranks > 0) skipWithoutMpi();
        if (IsSkipped()) return;
        std::vector<std::string> args{
            fmu, "--sweep",       "failAt",       "2,2,2,2,0.35,2,2,2,2,2,2,2", "--start-value", "failWith",
            "9", "--output-file", path("out.csv")};
        if (ranks == 0) args.insert(args.end(), {"-j", "3"});
        const ProgramResult r = run(ranks, args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(r.timedOut);
        EXPECT_FALSE(fileExists(path("out.csv")));
        if (ranks == 0) {
            EXPECT_THAT(r.err, HasSubstr("was killed by signal 9 (Killed) during run 5 (failAt=0.35)"));
            expectNoOutput("out.csv");
            EXPECT_THAT(entries(tmp()), testing::IsEmpty());
            // One file per run: the partial ones go, and no index is written.
            args[args.size() - 3] = path("runs/");
            const ProgramResult folder = run(ranks, args);
            EXPECT_THAT(folder.err, HasSubstr("during run 5 (failAt=0.35)"));
            EXPECT_FALSE(fileExists(path("runs/index.csv")));
            for (const std::string& entry : entries(path("runs"))) EXPECT_THAT(entry, Not(HasSubstr(".partial")));
        } else {
            // Only the killed rank cannot take its folder away.
            EXPECT_LE(entries(tmp()).size(), 1u);
            for (const std::string& entry : entries(tmp())) ::system(("rm -rf '" + tmp() + "/" + entry + "'").c_str());
        }
    }
}

// SIGTERM, as a batch system sends at the end of a job's time, and SIGINT
// from the terminal leave no temporary folder on any rank and no output file.
TEST_F(Ranks, ASignalRemovesEveryTemporaryFolderAndThePartialOutput) {
    struct Case {
        int ranks;
        int signal;
    };
    for (const Case c : {Case{0, SIGINT}, Case{0, SIGTERM}, Case{3, SIGTERM}}) {
        SCOPED_TRACE(std::to_string(c.ranks) + " ranks, signal " + std::to_string(c.signal));
        if (c.ranks > 0) skipWithoutMpi();
        if (IsSkipped()) return;
        // Long enough to be caught in the middle: the partial file shows it has begun.
        std::vector<std::string> args{FMU_ARCHIVE,   "--sweep",       "heatCapacity",
                                      "1:10:200000", "--output-file", path("out.csv")};
        if (c.ranks == 0) args.insert(args.end(), {"-j", "2"});
        const int pid = startProgram(command(c.ranks, args), dir_path(), environment());
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto begun = [&] {
            for (const std::string& entry : entries(dir_path()))
                if (entry.find(".partial-") != std::string::npos) return true;
            return false;
        };
        while (!begun() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, c.signal);
        const ProgramResult r = waitProgram(pid, dir_path());
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(r.timedOut);
        expectNoOutput("out.csv");
        EXPECT_THAT(entries(tmp()), testing::IsEmpty());
    }
}

// ---- progress ----

using Progress = Ranks;

TEST_F(Progress, ASweepShowsItsLineOnATerminalAndNowhereElse) {
    for (int ranks : {0, 2}) {
        SCOPED_TRACE(ranks == 0 ? "worker processes" : "MPI ranks");
        if (ranks > 0) skipWithoutMpi();
        if (IsSkipped()) return;
        std::vector<std::string> args{FMU_ARCHIVE, "--sweep",       "heatCapacity",
                                      "1:10:20",   "--output-file", path("out.csv")};
        if (ranks == 0) args.insert(args.end(), {"-j", "2"});
        const ProgramResult shown = runOnTerminal(command(ranks, args), dir_path(), environment());
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_THAT(shown.err, HasSubstr("\rsweep: 0 of 20 runs, 0 failed, "));
        EXPECT_THAT(shown.err, HasSubstr("elapsed\033[K"));
        // Taken away before the end, so that the shell's prompt starts on a clean line.
        EXPECT_THAT(shown.err, HasSubstr("\r\033[K"));
        EXPECT_THAT(shown.out, HasSubstr("sweep: 20 runs in "));
        EXPECT_THAT(shown.out, Not(HasSubstr("\r")));

        args.push_back("--quiet");
        const ProgramResult quiet = runOnTerminal(command(ranks, args), dir_path(), environment());
        EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_THAT(quiet.err, Not(HasSubstr("sweep: ")));
        args.pop_back();
        const ProgramResult piped = run(ranks, args);
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_THAT(piped.err, Not(HasSubstr("sweep: ")));
    }
}

TEST_F(Progress, ARunLongerThanASecondShowsItsTimeAgainstTheStopTime) {
    // 60 steps of 25 ms: a second and a half, in any build.
    const std::vector<std::string> args{SIMULATOR,     fatal(), "--start-value",     "failWith", "8",
                                        "--stop-time", "3",     "--output-interval", "0.05"};
    const ProgramResult r = runOnTerminal(args, dir_path(), environment());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\rt = "));
    EXPECT_THAT(r.err, testing::ContainsRegex("t = [0-9.]+ s of 3 s \\([0-9]+ %\\), [0-9.]+ s elapsed"));
    EXPECT_THAT(r.err, HasSubstr("\r\033[K"));
    EXPECT_THAT(r.out, HasSubstr("final: t = 3 s"));
    EXPECT_THAT(runProgram(args, dir_path(), environment()).err, Not(HasSubstr("elapsed")));
}

TEST(ProgressText, SaysDoneTotalFailedElapsedAndWhatIsLeft) {
    EXPECT_EQ(sweepProgressText(0, 10, 0, 0, 0), "sweep: 0 of 10 runs, 0 failed, 0.0 s elapsed");
    EXPECT_EQ(sweepProgressText(1, 10, 0, 5, 0), "sweep: 1 of 10 runs, 0 failed, 5.0 s elapsed");
    // The pace since the first run: 249 runs in 24.9 s leave 75 s for 750.
    EXPECT_EQ(sweepProgressText(250, 1000, 3, 30, 24.9),
              "sweep: 250 of 1000 runs, 3 failed, 30.0 s elapsed, about 1 min 15 s left");
    EXPECT_EQ(sweepProgressText(1000, 1000, 0, 7205, 7000), "sweep: 1000 of 1000 runs, 0 failed, 2 h 00 min elapsed");
    const std::pair<double, const char*> durations[] = {
        {0.04, "0.0 s"},         {59.94, "59.9 s"},    {59.96, "1 min 00 s"},  {125, "2 min 05 s"},
        {3599.4, "59 min 59 s"}, {3600, "1 h 00 min"}, {90000, "25 h 00 min"}, {-1, "0.0 s"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), text) << seconds;
}

// The launcher's variables, as mpirun and srun set them; none means no launcher.
TEST(Launch, IsReadFromTheLaunchersEnvironment) {
    const char* names[] = {"OMPI_COMM_WORLD_RANK", "OMPI_COMM_WORLD_SIZE", "PMI_RANK", "PMI_SIZE", "PMIX_RANK",
                           "SLURM_STEP_NUM_TASKS"};
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        bool launched;
        size_t rank;
        size_t size;
    };
    const Case cases[] = {
        {{}, false, 0, 1},
        {{{"OMPI_COMM_WORLD_RANK", "2"}, {"OMPI_COMM_WORLD_SIZE", "4"}}, true, 2, 4},
        {{{"PMI_RANK", "0"}, {"PMI_SIZE", "1"}}, true, 0, 1},
        {{{"PMIX_RANK", "5"}, {"SLURM_STEP_NUM_TASKS", "8"}}, true, 5, 8},
        // Half a pair, a rank beyond the size or no number at all is no launch.
        {{{"PMIX_RANK", "0"}}, false, 0, 1},
        {{{"OMPI_COMM_WORLD_RANK", "4"}, {"OMPI_COMM_WORLD_SIZE", "4"}}, false, 0, 1},
        {{{"PMI_RANK", "x"}, {"PMI_SIZE", "2"}}, false, 0, 1},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    for (const Case& c : cases) {
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : c.set) ::setenv(name, value, 1);
        const Launch launch = launchFromEnvironment();
        EXPECT_EQ(launch.launched, c.launched) << c.set.size();
        EXPECT_EQ(launch.rank, c.rank);
        EXPECT_EQ(launch.size, c.size);
    }
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
