// Results as exact as the standard allows, through the built program: a row on
// each side of every Model Exchange event, indicators that see the inputs of
// their time, discrete inputs held between rows, checkpoints that continue with
// an FMU that keeps its stop time and its mode in its state, exact times in
// messages, references of other importers and a bound on a run's events. Most
// run on testStrict, which answers every call the FMI 2.0 state tables forbid
// with fmi2Error, so that each run also shows the simulator's calls legal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "fixtures.h"
#include "fmu_fixture.h"
#include "simulator/cli/simulator.h"
#include "simulator/files/archive.h"
#include "simulator/files/compare.h"
#include "simulator/files/input.h"
#include "simulator/files/plot.h"
#include "simulator/files/results.h"
#include "simulator/model/numbers.h"
#include "simulator/run/simulation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ExactResults : public ::testing::Test {
protected:
    ExactResults() : dir_("exact-results-test-") {}

    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string strict() { return testFmu(dir_.path(), "testStrict", TEST_STRICT_SO); }
    std::string ball() { return testFmu(dir_.path(), "testBall", TEST_BALL_SO); }
    // A file in the test's folder.
    std::string file(const std::string& name, const std::string& text) {
        writeFile(path(name), text);
        return path(name);
    }
    // u = t from 0 to 1: the strict FMU's relay switches at its threshold of 0.55.
    std::string ramp() { return file("ramp.csv", "time,u\n0,0\n1,1\n"); }

private:
    TempDir dir_;
};

struct Table {
    InputTable rows;
    size_t column(const std::string& name) const {
        for (size_t c = 0; c < rows.names().size(); ++c)
            if (rows.names()[c] == name) return c;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    double at(size_t row, const std::string& name) const { return rows.value(row, column(name)); }
};

Table read(const std::string& csv) { return {InputTable::read(csv, InputTable::Cells::Results)}; }

// ---- both sides of every event ----

// The bouncing ball's exact solution on the arc after `impacts` impacts: (h, v) at t.
std::pair<double, double> exactBall(double t, int impacts) {
    const double g = 9.81, e = 0.7, vMin = 0.1;
    double start = 0, h = 1, v = 0;  // the arc's start
    for (int k = 0; k < impacts; ++k) {
        const double hit = start + (v + std::sqrt(v * v + 2 * g * h)) / g;
        const double up = e * (g * (hit - start) - v);
        start = hit;
        h = 0;
        v = up;
        if (v < vMin) return {0, 0};
    }
    return {h + v * (t - start) - g * (t - start) * (t - start) / 2, v - g * (t - start)};
}

TEST_F(ExactResults, TheBallHasARowOnEachSideOfEveryImpactAndBothMatchItsExactSolution) {
    const ProgramResult r =
        run({ball(), "--interface-type", "me", "--relative-tolerance", "1e-10", "--output-file", path("ball.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table ball = read(path("ball.csv"));
    size_t impactPairs = 0;
    for (size_t row = 0; row < ball.rows.rows(); ++row) {
        const double t = ball.rows.time(row);
        const int impacts = static_cast<int>(ball.at(row, "impacts"));
        const auto [h, v] = exactBall(t, impacts);
        EXPECT_NEAR(ball.at(row, "h"), h, 1e-6) << "t = " << t << ", impact " << impacts;
        EXPECT_NEAR(ball.at(row, "v"), v, 1e-6) << "t = " << t << ", impact " << impacts;
        // Falling onto the floor, then up: the impact lies between the two rows
        // at its time. (The height, a rounding below zero there, may come back
        // across it just after: an event without an impact.)
        if (row + 1 < ball.rows.rows() && ball.rows.time(row + 1) == t && ball.at(row + 1, "impacts") != impacts) {
            ++impactPairs;
            EXPECT_EQ(ball.at(row + 1, "impacts"), impacts + 1) << t;
            EXPECT_LT(ball.at(row, "v"), 0) << t;
            EXPECT_EQ(ball.at(row + 1, "lastImpact"), t);
        }
    }
    EXPECT_EQ(impactPairs, static_cast<size_t>(ball.at(ball.rows.rows() - 1, "impacts")));
    EXPECT_GT(impactPairs, 5u);
}

// A staircase of time events: every eventMove after the start, two of them on the grid.
TEST_F(ExactResults, TestEventsHasBothRowsAtEachOfItsTimeEvents) {
    const ProgramResult r = run({TEST_EVENTS_ARCHIVE, "--interface-type", "me", "--start-value", "eventMove", "0.25",
                                 "--output-file", path("events.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table events = read(path("events.csv"));
    std::vector<double> twice;
    for (size_t row = 0; row + 1 < events.rows.rows(); ++row) {
        if (events.rows.time(row + 1) != events.rows.time(row)) continue;
        twice.push_back(events.rows.time(row));
        EXPECT_EQ(events.at(row, "y"), events.at(row + 1, "y")) << "y is continuous";
    }
    EXPECT_EQ(twice, (std::vector<double>{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(events.rows.rows(), 11u + 2 + 1 + 2 + 1);
}

// The values after fmi2ExitInitializationMode are a row of their own where the
// initial event iteration changes them: the relay switches on at once for u = 1.
TEST_F(ExactResults, TheInitialEventIterationHasARowBeforeItOnlyWhereItChangesAValue) {
    for (const char* u : {"0", "1"}) {
        const ProgramResult r =
            run({strict(), "--interface-type", "me", "--start-value", "u", u, "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Table out = read(path("out.csv"));
        const bool switches = std::string(u) == "1";
        EXPECT_EQ(out.rows.time(1), switches ? 0 : 0.1) << u;
        EXPECT_EQ(out.at(0, "on"), 0) << u;
        EXPECT_EQ(out.at(switches ? 1 : 0, "switches"), switches ? 1 : 0) << u;
    }
}

// ---- event indicators and inputs ----

struct Location {
    const char* name;
    std::vector<std::string> args;
    double allowed;  // how far from 0.55 the switch may be found
};

void PrintTo(const Location& l, std::ostream* os) { *os << l.name; }

class IndicatorInputs : public ExactResults, public ::testing::WithParamInterface<Location> {};

// The indicator u - 0.55 crosses on the ramp at 0.55: root finding lands there
// within the tolerance (of 1e-6), under Euler times the step.
TEST_P(IndicatorInputs, SeeTheInputOfTheirTimeAndLocateTheCrossing) {
    std::vector<std::string> args{strict(), "--interface-type", "me",           "--input-file",
                                  ramp(),   "--output-file",    path("out.csv")};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table out = read(path("out.csv"));
    const size_t last = out.rows.rows() - 1;
    EXPECT_EQ(out.at(last, "switches"), 1);
    const double switched = out.at(last, "switchTime");
    EXPECT_NEAR(switched, 0.55, GetParam().allowed);
    size_t row = 0;
    while (row < last && out.rows.time(row) != switched) ++row;
    ASSERT_LT(row, last) << "a row at the switch";
    EXPECT_EQ(out.rows.time(row + 1), switched);
    EXPECT_EQ(out.at(row, "on"), 0);
    EXPECT_EQ(out.at(row + 1, "on"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, IndicatorInputs,
    ::testing::Values(Location{"Cvode", {}, 1e-6},
                      Location{"EulerSmallSteps", {"--solver", "euler", "--output-interval", "0.01"}, 1e-6 * 0.01},
                      Location{"EulerLargeSteps", {"--solver", "euler", "--output-interval", "0.1"}, 1e-6 * 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

// d steps to 2 at 0.4 and to 3 at 1: never a value between.
constexpr const char* kDiscreteInput = "time,d\n0,0\n0.4,2\n1,3\n";

double held(double t, bool before) {
    if (t < 0.4 || (before && t == 0.4)) return 0;
    return t < 1 || before ? 2 : 3;
}

TEST_F(ExactResults, ADiscreteRealInputIsHeldFromItsRowInCoSimulation) {
    const ProgramResult r = run({strict(), "--input-file", file("d.csv", kDiscreteInput), "--output-file",
                                 path("cs.csv"), "--input-interpolation", "linear"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table cs = read(path("cs.csv"));
    ASSERT_EQ(cs.rows.rows(), 11u);
    // The FMU takes d at the start of each step of 0.1 s.
    for (size_t row = 1; row < cs.rows.rows(); ++row)
        EXPECT_EQ(cs.at(row, "dOut"), held(cs.rows.time(row - 1), false)) << "t = " << cs.rows.time(row);
}

TEST_F(ExactResults, ADiscreteRealInputChangesOnlyAtAnEventAtItsRowInModelExchange) {
    // A time event at 0.25 takes the inputs too: d is still 0 there.
    const ProgramResult r = run({strict(), "--interface-type", "me", "--start-value", "timeEventAt", "0.25",
                                 "--input-file", file("d.csv", kDiscreteInput), "--output-file", path("me.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table me = read(path("me.csv"));
    size_t pairs = 0;
    for (size_t row = 0; row < me.rows.rows(); ++row) {
        const double t = me.rows.time(row);
        const bool leftOfEvent = row + 1 < me.rows.rows() && me.rows.time(row + 1) == t;
        pairs += leftOfEvent;
        EXPECT_EQ(me.at(row, "dOut"), held(t, leftOfEvent)) << "t = " << t;
    }
    EXPECT_EQ(pairs, 3u) << "the time event and the two steps of d";
}

TEST_F(ExactResults, ThePictureDrawsADiscreteInputAsSteps) {
    Options options;
    options.fmuPath = strict();
    options.inputFile = file("in.csv", "time,u,d\n0,0,0\n1,1,2\n");
    PreparedRun prepared;
    prepareRun(options, prepared);
    std::vector<std::string> files;
    const std::string script = figureScript(runFigure(prepared, path("out.csv"), "testStrict"), "svg", &files);
    EXPECT_THAT(script, HasSubstr("using 1:2 with lines linewidth 2 linecolor 1 dashtype 1 title 'u'"));
    EXPECT_THAT(script, HasSubstr("using 1:3 with steps linewidth 2 linecolor 2 dashtype 1 title 'd'"));
}

// ---- checkpoints ----

struct Interface {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Interface& i, std::ostream* os) { *os << i.name; }

class StrictCheckpoint : public ExactResults, public ::testing::WithParamInterface<Interface> {};

// The FMU keeps the stop time in its state and restores the mode it was saved
// in: 0 -> 0.5 s, then on to 1 s from the state file, as in one run.
TEST_P(StrictCheckpoint, ContinuesAsOneRun) {
    std::vector<std::string> common{strict(), "--input-file", ramp()};
    common.insert(common.end(), GetParam().args.begin(), GetParam().args.end());
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = common;
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    ASSERT_EQ(with({"--output-file", path("whole.csv")}).exitCode, 0);
    const ProgramResult first = with({"--stop-time", "0.5", "--final-state-file", path("state"), "--log-fmi-calls",
                                      "--log-file", path("first.log")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_THAT(readFile(path("first.log")), HasSubstr("fmi2SetupExperiment(fmi2False, 0, 0, fmi2False, 0.5)"));
    const ProgramResult second = with({"--initial-state-file", path("state"), "--output-file", path("second.csv")});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("from 0.5 to 1 s"));
    const Table whole = read(path("whole.csv"));
    const Table rest = read(path("second.csv"));
    const size_t a = whole.rows.rows() - 1, b = rest.rows.rows() - 1;
    for (const char* name : {"x", "switchTime", "switches", "on"})
        EXPECT_NEAR(rest.at(b, name), whole.at(a, name), 1e-5) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, StrictCheckpoint,
    ::testing::Values(Interface{"CoSimulation", {}}, Interface{"ModelExchangeCvode", {"--interface-type", "me"}},
                      Interface{"ModelExchangeEuler", {"--interface-type", "me", "--solver", "euler"}}),
    [](const auto& info) { return std::string(info.param.name); });

// testBall resets its parameters in fmi2SetupExperiment: start values set
// before that call would be lost.
TEST_F(ExactResults, StartValuesAreSetAfterSetupExperiment) {
    const ProgramResult r = run({ball(), "--interface-type", "me", "--start-value", "h0", "2", "--start-value", "g",
                                 "1", "--stop-time", "0.5", "--output-file", path("ball.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table ball = read(path("ball.csv"));
    EXPECT_EQ(ball.at(0, "h"), 2);
    const size_t last = ball.rows.rows() - 1;
    EXPECT_NEAR(ball.at(last, "h"), 2 - 0.5 * 0.5 * 0.5, 1e-4);  // g = 1
}

TEST_F(ExactResults, ARunWithoutCheckpointsDeclaresItsStopTime) {
    ASSERT_EQ(run({strict(), "--log-fmi-calls", "--log-file", path("calls.log")}).exitCode, 0);
    EXPECT_THAT(readFile(path("calls.log")), HasSubstr("fmi2SetupExperiment(fmi2False, 0, 0, fmi2True, 1)"));
}

// ---- messages, references and the bound on events ----

TEST_F(ExactResults, TimesInMessagesAreExact) {
    const struct {
        std::vector<std::string> args;
        const char* pattern;  // all of stderr
    } cases[] = {
        // 1/(0.001 - t)^2 cannot be integrated up to 0.001.
        {{"--start-value", "blowUpAt", "0.001"},
         "fmu-simulator: error: CVODE failed at t = 0\\.000999[0-9]+ s: CVODE/CVode: .*\n"},
        {{"--start-value", "timeEventAt", "0.1", "--start-value", "chatterStep", "-1e-7"},
         "fmu-simulator: error: the FMU asks for a time event at t = 0\\.0999999 s, which is not after the "
         "current time 0\\.1 s\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{strict(), "--interface-type", "me"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.pattern))) << r.err;
    }
}

TEST_F(ExactResults, AReferenceWithBooleansAndNanIsRead) {
    ASSERT_EQ(run({strict(), "--interface-type", "me", "--input-file", ramp(), "--output-variable", "x",
                   "--output-variable", "on", "--output-file", path("ours.csv")})
                  .exitCode,
              0);
    // Our rows as another importer writes them: True/False, and nan where a value is not known.
    const Table ours = read(path("ours.csv"));
    std::string booleans = "time,on,x\n";
    std::string unknown = "time,x\n";
    for (size_t row = 0; row < ours.rows.rows(); ++row) {
        const std::string t = exactNumber(ours.rows.time(row));
        const std::string x = exactNumber(ours.at(row, "x"));
        const char* on = ours.at(row, "on") != 0 ? (row % 2 ? "True" : "true") : (row % 2 ? "False" : "false");
        booleans += t + "," + on + "," + x + "\n";
        unknown += t + "," + (row == 3 ? "nan" : x) + "\n";
    }
    const ProgramResult same =
        run({strict(), "--interface-type", "me", "--input-file", ramp(), "--compare", file("booleans.csv", booleans)});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_THAT(same.out, HasSubstr("all 2 variables within the tolerance"));
    // A NaN of the reference is met only by a NaN.
    const ProgramResult nan =
        run({strict(), "--interface-type", "me", "--input-file", ramp(), "--compare", file("unknown.csv", unknown)});
    EXPECT_EQ(nan.exitCode, 1) << nan.err;
    EXPECT_THAT(nan.out, HasSubstr("outside the tolerance at 1 of"));
}

TEST_F(ExactResults, AnFmuThatChattersIsEndedByTheLimitOnEvents) {
    // A time event every millisecond from 0.1 s on: 900 in the run, the time rounding as it is added up.
    const std::vector<std::string> chatter{strict(), "--interface-type", "me",          "--start-value", "timeEventAt",
                                           "0.1",    "--start-value",    "chatterStep", "0.001"};
    std::vector<std::string> limited = chatter;
    limited.insert(limited.end(), {"--max-events", "100", "--output-file", path("out.csv")});
    const ProgramResult r = run(limited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("error: the FMU asked for more than 100 events by t = 0.2"));
    EXPECT_THAT(r.err, HasSubstr(" s (--max-events)\n"));
    const Table out = read(path("out.csv"));
    EXPECT_NEAR(out.rows.time(out.rows.rows() - 1), 0.2, 2e-3) << "the rows up to the limit are written";
    const ProgramResult all = run(chatter);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_THAT(all.out, ::testing::ContainsRegex("timeEvents = 90[01],"));
}

// ---- CVODE at its own pace ----

// One run through the simulator's parts, CVODE stopping at every output point or not.
Results simulated(Options options, bool cvodeStopsAtOutputPoints) {
    options.interfaceType = InterfaceType::ModelExchange;
    PreparedRun prepared;
    prepareRun(options, prepared);
    prepared.experiment.cvodeStopsAtOutputPoints = cvodeStopsAtOutputPoints;
    Results results;
    for (const ScalarVariable* variable : prepared.experiment.recorded) results.names.push_back(variable->name);
    ResultRecorder recorder(results.names, "", RecorderSettings{});
    recorder.keepRows();
    const std::unique_ptr<FmuInstance> fmu =
        openFmu(prepared.libraryPath, prepared.libraryName, prepared.model, false, false, stderr);
    simulate(*fmu, prepared.model, prepared.experiment, recorder);
    results.rows = recorder.keptRows();
    return results;
}

// Output points reached by CVODE's interpolation lie within the run's
// tolerance (1e-6, absolute 1e-6 times the nominal) of those it stops at, and
// the events meet their like.
TEST_F(ExactResults, CvodeAtItsOwnPaceStaysWithinTheRunsToleranceOfStoppingAtEveryOutputPoint) {
    Options thermal;
    thermal.fmuPath = FMU_ARCHIVE;
    thermal.inputFile = std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv";
    thermal.outputInterval = 0.01;
    Options relay;
    relay.fmuPath = strict();
    relay.inputFile = ramp();
    relay.outputInterval = 0.01;
    // Each bounce is located within the tolerance, so two runs' bounce times
    // drift apart by about twice it (1.5e-6 s at the fourth, measured), which
    // v, falling at g, carries: twice the tolerance, v's nominal being 10.
    Options bouncing;
    bouncing.fmuPath = ball();
    bouncing.stopTime = 2;
    const struct {
        Options options;
        const char* tolerance;
    } cases[] = {{thermal, "1e-6,1e-6"}, {relay, "1e-6,1e-6"}, {bouncing, "2e-6,2e-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.fmuPath);
        const Results ownPace = simulated(c.options, false);
        const Results stopping = simulated(c.options, true);
        const InputTable reference = InputTable::parse(formatCsv(stopping), "stopping", InputTable::Cells::Results);
        for (const Deviation& d : compareResults(ownPace, reference, parseTolerance(c.tolerance), "stopping"))
            EXPECT_TRUE(d.within()) << d.name << " at t = " << d.time << ": " << d.ours << " against " << d.reference;
    }
}

// ---- the strict FMU itself ----

TEST_F(ExactResults, TheStrictFmuRefusesACallItsStateForbidsWithALogLine) {
    Fmi2Library& library = loadedLibrary(TEST_STRICT_SO);
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    fmi2Component c =
        library.fmi2Instantiate("strict", fmi2ModelExchange, "{test-strict}", "", &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr);
    fmi2EventInfo info{};
    EXPECT_EQ(library.fmi2NewDiscreteStates(c, &info), fmi2Error);
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "fmi2NewDiscreteStates is not allowed in instantiated");
    // In error only freeing (or a reset) is left.
    EXPECT_EQ(library.fmi2EnterInitializationMode(c), fmi2Error);
    library.fmi2FreeInstance(c);
}

}  // namespace
