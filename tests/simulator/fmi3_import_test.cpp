// The simulator on FMI 3.0 FMUs: testStrict3, which refuses every call its
// state machine forbids, in every way of running it; testTypes3's types; what
// is refused, and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the simulator as a separate program on FMI 3.0 test FMUs and judges it by its exit code,
// its messages, its log of FMI calls and the CSV files it writes. The fixture packs an FMU into a
// temporary directory, with text edits to its model description where a test needs a variant, and
// starts the program there. Results are then read back as numbers through InputTable, or as raw
// cells through column() where the exact spelling matters. The last test needs no FMU: it hands
// edited descriptions straight to the parser.
class Fmi3Import : public ::testing::Test {
protected:
    Fmi3Import() : dir_("fmi3-import-test-") {}

    // Takes the arguments by value because the program's path goes in front of them; the caller's
    // vector keeps its positions and can be changed and run again.
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string strict(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
        return testFmu(dir_.path(), "testStrict3", TEST_STRICT3_SO, edits);
    }
    std::string types(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
        return testFmu(dir_.path(), "testTypes3", TEST_TYPES3_SO, edits);
    }
    // The rows of a results file at time t.
    std::vector<std::vector<double>> rowsAt(const std::string& csv, double t) {
        const InputTable table = InputTable::read(path(csv), InputTable::Cells::Results);
        std::vector<std::vector<double>> rows;
        for (size_t row = 0; row < table.rows(); ++row) {
            if (table.time(row) != t) continue;
            rows.emplace_back();
            for (size_t column = 0; column < table.names().size(); ++column)
                rows.back().push_back(table.value(row, column));
        }
        return rows;
    }

private:
    TempDir dir_;
};

// Every way of running it, with an input that switches the relay, a time
// event and a step event: the strict FMU answers every call with OK, so the
// run ends cleanly, and each gives the same switch.
TEST_F(Fmi3Import, TheStrictFmuRunsCleanlyInEveryInterfaceAndSolver) {
    writeFile(path("in.csv"), "time,u,d\n0,0,0\n0.3,1,0\n0.6,1,1\n1,1,1\n");
    // The empty entry passes no options and stands for the default, which the checks below expect
    // to be co-simulation.
    const std::vector<std::vector<std::string>> ways = {
        {},
        {"--interface-type", "me"},
        {"--interface-type", "me", "--solver", "euler"},
    };
    for (bool completedStepNeeded : {true, false}) {
        const std::string fmu = completedStepNeeded ? strict() : strict(strict3WithoutCompletedIntegratorStep());
        for (const std::vector<std::string>& way : ways) {
            // The time event at 0.25 and the step event at 0.45 are set through start values, and
            // the input file changes u and d, so one run meets each kind of event.
            std::vector<std::string> args = {fmu,           "--input-file",  path("in.csv"),  "--start-value",
                                             "timeEventAt", "0.25",          "--start-value", "stepEventAt",
                                             "0.45",        "--output-file", path("out.csv"), "--log-fmi-calls"};
            args.insert(args.end(), way.begin(), way.end());
            const ProgramResult r = run(args);
            const std::string what = (way.empty() ? "cs" : way.back()) + (completedStepNeeded ? "" : ", unneeded");
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
            // The exit code alone would not show a refused call that the simulator got over; with
            // every call logged, a refusal shows up as fmi3Error.
            EXPECT_THAT(r.err, Not(HasSubstr("fmi3Error"))) << what;
            // The expected token stops before its closing brace, so that it matches both
            // {test-strict3} and {test-strict3-unneeded}.
            EXPECT_THAT(r.err, HasSubstr(way.empty() ? "fmi3InstantiateCoSimulation(\"testStrict3\", "
                                                       "\"{test-strict3"
                                                     : "fmi3InstantiateModelExchange(\"testStrict3\", "
                                                       "\"{test-strict3"))
                << what;
            // No fmi3EnterStepMode: co-simulation without event mode starts in Step Mode.
            EXPECT_THAT(r.err, Not(HasSubstr("fmi3EnterStepMode"))) << what;
            if (!way.empty()) {
                // Both sides of the time event, in Model Exchange.
                EXPECT_EQ(rowsAt("out.csv", 0.25).size(), 2u) << what;
                // The variant without needsCompletedIntegratorStep refuses
                // fmi3CompletedIntegratorStep, so for it only the event update is looked for; a
                // stray call would already have failed the fmi3Error check above.
                EXPECT_THAT(r.err, HasSubstr(completedStepNeeded ? "fmi3CompletedIntegratorStep(fmi3True"
                                                                 : "fmi3UpdateDiscreteStates("))
                    << what;
            }
        }
    }
}

TEST_F(Fmi3Import, TerminateSimulationEndsTheRunCleanlyWithItsTime) {
    // A stop the FMU asks for is a normal end, hence exit code 0 and a note instead of an error.
    // The words in brackets tell where the request came from: the flag set by fmi3DoStep here,
    // terminateSimulation alone in Model Exchange below.
    const ProgramResult cs = run({strict(), "--start-value", "terminateAt", "0.35", "--start-value", "u", "1"});
    EXPECT_EQ(cs.exitCode, 0) << cs.err;
    EXPECT_THAT(cs.err, HasSubstr("note: the FMU asked to terminate at t = "));
    EXPECT_THAT(cs.err, HasSubstr("(fmi3DoStep set terminateSimulation)"));
    const ProgramResult me =
        run({strict(), "--interface-type", "me", "--start-value", "terminateAt", "0.35", "--start-value", "u", "1"});
    EXPECT_EQ(me.exitCode, 0) << me.err;
    EXPECT_THAT(me.err, HasSubstr("(terminateSimulation)"));
}

// A run continued from the state of FMI 3.0's serialization meets the
// uninterrupted run where their grids coincide.
TEST_F(Fmi3Import, ACheckpointContinuesTheRunExactly) {
    for (const char* interface : {"cs", "me"}) {
        // An interval of 0.125 is a power of two, so 0.5 and 1 fall exactly on the grid, after 4
        // and 8 intervals, and rowsAt finds them.
        const std::vector<std::string> common = {strict(), "--interface-type",  interface, "--start-value", "u",
                                                 "1",      "--output-interval", "0.125"};
        // One run goes straight to the end, one stops at 0.5 and saves its state, and one starts
        // from that state. The last is given no start time: it has to come from the state file, as
        // the "from 0.5 to 1 s" below confirms.
        std::vector<std::string> whole = common, first = common, rest = common;
        whole.insert(whole.end(), {"--output-file", path("whole.csv")});
        first.insert(first.end(), {"--stop-time", "0.5", "--final-state-file", path("half.state")});
        rest.insert(rest.end(), {"--initial-state-file", path("half.state"), "--output-file", path("rest.csv")});
        ASSERT_EQ(run(whole).exitCode, 0) << interface;
        const ProgramResult saved = run(first);
        ASSERT_EQ(saved.exitCode, 0) << interface << ": " << saved.err;
        const ProgramResult continued = run(rest);
        ASSERT_EQ(continued.exitCode, 0) << interface << ": " << continued.err;
        EXPECT_THAT(continued.out, HasSubstr("from 0.5 to 1 s"));
        // Both files must have a row at t = 1; the last such row is compared, which is the later
        // one if an event falls there.
        const std::vector<std::vector<double>> a = rowsAt("whole.csv", 1), b = rowsAt("rest.csv", 1);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        // Co-simulation has to agree to the last bit, with a tolerance of 0, while Model Exchange
        // may differ by 1e-5.
        for (size_t i = 0; i < a.back().size(); ++i)
            EXPECT_NEAR(a.back()[i], b.back()[i], std::string(interface) == "cs" ? 0 : 1e-5) << interface;
    }
}

// Continuing in co-simulation, the inputs are set after the state is restored
// and nothing is read before the next step (the strict FMU refuses that): the
// first row is the state's, the row where the first run ended.
TEST_F(Fmi3Import, ACoSimulationCheckpointReadsNothingAfterSettingTheInputs) {
    // A ramp makes the input differ from step to step, so the continued run has a new value to set
    // at 0.5 instead of repeating the old one.
    writeFile(path("u.csv"), "time,u\n0,0\n1,1\n");
    const std::vector<std::string> common = {strict(), "--input-file", path("u.csv"), "--output-interval", "0.125"};
    std::vector<std::string> first = common, rest = common;
    first.insert(first.end(),
                 {"--stop-time", "0.5", "--final-state-file", path("half.state"), "--output-file", path("first.csv")});
    rest.insert(rest.end(), {"--initial-state-file", path("half.state"), "--output-file", path("rest.csv")});
    const ProgramResult saved = run(first);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const ProgramResult continued = run(rest);
    ASSERT_EQ(continued.exitCode, 0) << continued.err;
    // t = 0.5 is the last row of the first file and the first row of the second. Comparing the
    // whole lists also fails if one file has the row twice and the other once.
    EXPECT_EQ(rowsAt("rest.csv", 0.5), rowsAt("first.csv", 0.5));
}

// Each type a column of numbers holds exactly goes in as a start value and
// comes out of the FMU (out = in + parameter) to the last digit.
TEST_F(Fmi3Import, StartValuesOfEveryNumericTypeComeBackExactly) {
    // For most outputs one operand is set here and the other keeps the start value of the
    // description. With int8Parameter at -1 the sum is -129, one below what an Int8 holds, so 127
    // is expected; for the boolean both operands are set, and false with true gives 1.
    const ProgramResult r = run({types(),
                                 "--stop-time",
                                 "0.1",
                                 "--output-file",
                                 path("types.csv"),
                                 "--start-value",
                                 "float32In",
                                 "0.1",
                                 "--start-value",
                                 "int8Parameter",
                                 "-1",
                                 "--start-value",
                                 "uint16In",
                                 "65534",
                                 "--start-value",
                                 "uint32Parameter",
                                 "0",
                                 "--start-value",
                                 "int32In",
                                 "-2147483647",
                                 "--start-value",
                                 "booleanIn",
                                 "false",
                                 "--start-value",
                                 "booleanParameter",
                                 "true",
                                 "--output-variable",
                                 "float32Out",
                                 "--output-variable",
                                 "int8Out",
                                 "--output-variable",
                                 "uint16Out",
                                 "--output-variable",
                                 "uint32Out",
                                 "--output-variable",
                                 "int32Out",
                                 "--output-variable",
                                 "booleanOut"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string csv = readFile(path("types.csv"));
    // 0.1f + 0f: the float's shortest text, which reads back as that float; -128 + -1 wraps in the FMU.
    EXPECT_THAT(csv, HasSubstr("\n0,0.1,127,65534,4294967295,-2147483647,1\n"));
}

// The cells of one results file's column, row by row, as the file holds them.
std::vector<std::string> column(const std::string& csv, const std::string& name) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < csv.size()) {
        const size_t end = csv.find('\n', begin);
        // Without a final line break end is npos, and the length is then large enough for substr
        // to take the rest of the file.
        lines.push_back(csv.substr(begin, end - begin));
        begin = end == std::string::npos ? csv.size() : end + 1;
    }
    // The header's fields and each row's, split as a CSV reader splits them,
    // but each cell kept as written (quotes and all).
    const auto raw = [](const std::string& line) {
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (char ch : line) {
            // A doubled quote flips the flag twice and so leaves it as it was: in "a, ""b""" the
            // comma is met while quoted is true, and the text stays one field.
            if (ch == '"') quoted = !quoted;
            if (ch == ',' && !quoted)
                fields.emplace_back();
            else
                fields.back() += ch;
        }
        return fields;
    };
    const std::vector<std::string> header = raw(lines.at(0));
    size_t at = 0;
    while (at < header.size() && header[at] != "\"" + name + "\"") ++at;
    std::vector<std::string> cells;
    // A column that is not in the header gives "?" for every row, so the caller's comparison fails
    // with a visible value instead of an exception here. Names are sought with their quotes, as
    // the header holds them.
    for (size_t i = 1; i < lines.size(); ++i) cells.push_back(at < header.size() ? raw(lines[i]).at(at) : "?");
    return cells;
}

// Each type and array, set as a start value, comes out of the FMU (out = in)
// into its cell exactly, and --compare reads that cell back exactly: the run
// meets its own results with no tolerance at all, and a value one digit away
// is found outside it.
TEST_F(Fmi3Import, EveryTypeRoundTripsThroughStartValuesResultsAndCompare) {
    // One variable's way through the simulator: value goes in on the command line, and cell is the
    // same value as the CSV spells it, quotes included.
    struct Case {
        const char* in;
        const char* out;
        const char* value;
        const char* cell;
        const char* changedCell;  // a value beside it, for a comparison that fails
        // Further arguments, used by both the recording run and the comparing runs, which need the
        // same array size.
        std::vector<std::string> extra;
    };
    // The values sit where a detour through another type would show. 9007199254740993 is 2^53 + 1,
    // which a double rounds to 9007199254740992, the changed cell beside it; 0.100000009 is the
    // next Float32 after 0.1, and 0.30000000000000004 the next double after 0.3.
    const std::vector<Case> cases = {
        {"float32In", "float32Out", "0.1", "0.1", "0.100000009", {}},
        {"float32In", "float32Out", "1e-45", "1e-45", "3e-45", {}},
        {"float64In", "float64Out", "0.30000000000000004", "0.30000000000000004", "0.3", {}},
        {"int8In", "int8Out", "-128", "-128", "-127", {}},
        {"uint32In", "uint32Out", "4294967295", "4294967295", "4294967294", {}},
        {"int64In", "int64Out", "9007199254740993", "9007199254740993", "9007199254740992", {}},
        {"int64In", "int64Out", "-9223372036854775808", "-9223372036854775808", "-9223372036854775807", {}},
        {"uint64In", "uint64Out", "18446744073709551615", "18446744073709551615", "18446744073709551614", {}},
        {"enumerationIn", "enumerationOut", "9223372036854775807", "9223372036854775807", "9223372036854775806", {}},
        {"booleanIn", "booleanOut", "false", "0", "1", {}},
        {"stringIn", "stringOut", "a, \"b\"", "\"a, \"\"b\"\"\"", "\"a, \"\"b\"\" \"", {}},
        {"stringIn", "stringOut", "", "\"\"", "\" \"", {}},
        {"binaryIn", "binaryOut", "00ff10", "00ff10", "00ff11", {}},
        {"binaryIn", "binaryOut", "", "", "00", {}},
        {"vector", "vectorOut", "1 2.5 -0", "\"1 2.5 -0\"", "\"1 2.5 1e-300\"", {}},
        // The sized array after a resize of n, which only Configuration Mode may set.
        {"sized",
         "sizedOut",
         "9007199254740993 -9223372036854775808 7",
         "\"9007199254740993 -9223372036854775808 7\"",
         "\"9007199254740993 -9223372036854775808 8\"",
         {"--start-value", "n", "3"}},
        {"sized", "sizedOut", "-1", "\"-1\"", "\"-2\"", {"--start-value", "n", "1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {types(),          "--stop-time", "0.2",   "--output-file",     path("out.csv"),
                                         "--start-value",  c.in,          c.value, "--output-variable", c.out,
                                         "--log-fmi-calls"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << c.in << ": " << r.err;
        const std::string csv = readFile(path("out.csv"));
        // The input stays at its start value for the whole run, so each row must hold the same
        // cell, not just the first.
        EXPECT_THAT(column(csv, c.out), ::testing::Each(std::string(c.cell))) << c.in << "\n" << csv;
        // Only the sized cases have extra arguments. 600 is the value reference of n, and its
        // setter has to be the very next call after Configuration Mode is entered.
        if (!c.extra.empty()) {
            EXPECT_THAT(r.err, HasSubstr("fmi3EnterConfigurationMode() -> fmi3OK\nfmi3SetUInt64({600}")) << c.in;
        }

        // The position of the file name matters: it is element 7, which is overwritten further
        // down to compare with the changed file. The extra arguments are therefore added at the
        // end.
        std::vector<std::string> compare = {types(), "--stop-time", "0.2",           "--start-value", c.in,
                                            c.value, "--compare",   path("out.csv"), "--tolerance",   "0,0"};
        compare.insert(compare.end(), c.extra.begin(), c.extra.end());
        const ProgramResult same = run(compare);
        EXPECT_EQ(same.exitCode, 0) << c.in << ": " << same.out << same.err;
        EXPECT_THAT(same.out, HasSubstr("comparison with " + path("out.csv") + ": within the tolerance")) << c.in;

        std::string changed = csv;
        // The line breaks on both sides pin the match to the complete row at t = 0, as the file
        // has just the time and one output; a cell alone could also match inside another number.
        const std::string row = "\n0," + std::string(c.cell) + "\n";
        const size_t at = changed.find(row);
        ASSERT_NE(at, std::string::npos) << c.in << "\n" << csv;
        // One row is changed and the rest stay, which is why the message below counts exactly 1
        // value outside the tolerance.
        changed.replace(at, row.size(), "\n0," + std::string(c.changedCell) + "\n");
        writeFile(path("changed.csv"), changed);
        compare[7] = path("changed.csv");
        const ProgramResult differs = run(compare);
        // A failed comparison ends with exit code 1, although the simulation itself ran through.
        EXPECT_EQ(differs.exitCode, 1) << c.in << ": " << differs.out << differs.err;
        EXPECT_THAT(differs.out, HasSubstr("outside the tolerance at 1 of ")) << c.in << ": " << differs.out;
    }
}

// An input file of every kind of column: each cell sets the whole value (an
// array all its values), a float array is interpolated value by value, the
// rest hold their row's value; the results carry them out exactly.
TEST_F(Fmi3Import, InputColumnsOfEveryTypeFeedTheirValuesExactly) {
    // An empty cell is a valid binary value of no bytes, and the quoted empty string a valid
    // string. Both rows give sized three values, which fit only because the runs below set n to 3.
    writeFile(path("in.csv"),
              "time,int64In,uint64In,stringIn,binaryIn,vector,sized,float32In\n"
              "0,9007199254740993,18446744073709551615,\"a, \"\"b\"\"\",,1 2 3,\"-9223372036854775808 1 2\",0.1\n"
              "0.5,-9007199254740993,0,\"\",00ff,3 4 5,4 5 6,0.3\n");
    for (const char* interface : {"cs", "me"}) {
        const ProgramResult r =
            run({types(), "--interface-type", interface, "--stop-time", "0.5", "--output-interval", "0.25",
                 "--input-file", path("in.csv"), "--start-value", "n", "3", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << interface << ": " << r.err;
        const std::string csv = readFile(path("out.csv"));
        // At t = 0, 0.25 and 0.5 (after the step there: Model Exchange has its
        // left limit before); co-simulation's outputs show the inputs of the
        // step's start.
        const bool cs = std::string(interface) == "cs";
        // Takes the first, second and last cell. The last one skips the left limit at 0.5 that
        // Model Exchange records as its third row of four.
        const auto at = [&](const std::string& name) {
            const std::vector<std::string> cells = column(csv, name);
            return std::vector<std::string>{cells.at(0), cells.at(1), cells.back()};
        };
        // Co-simulation lags by one step: the row at 0.25 still shows the inputs of t = 0, and the
        // row at 0.5 those of 0.25. For vectorOut that gives 1 2 3, 1 2 3, 2 3 4 against 1 2 3, 2
        // 3 4, 3 4 5 in Model Exchange.
        const auto expected = [&](const std::string& first, const std::string& quarter, const std::string& half) {
            return cs ? std::vector<std::string>{first, first, quarter}
                      : std::vector<std::string>{first, quarter, half};
        };
        EXPECT_EQ(column(csv, "int64Out").size(), cs ? 3u : 4u) << csv;
        EXPECT_EQ(at("int64Out"), expected("9007199254740993", "9007199254740993", "-9007199254740993"))
            << interface << "\n"
            << csv;
        EXPECT_EQ(at("uint64Out"), expected("18446744073709551615", "18446744073709551615", "0")) << interface;
        const std::string text = "\"a, \"\"b\"\"\"";
        EXPECT_EQ(at("stringOut"), expected(text, text, "\"\"")) << interface;
        EXPECT_EQ(at("binaryOut"), expected("", "", "00ff")) << interface;
        // 0.25 is halfway between the rows, so each element is the mean of its two values: 1 and 3
        // give 2, 2 and 4 give 3, 3 and 5 give 4.
        EXPECT_EQ(at("vectorOut"), expected("\"1 2 3\"", "\"2 3 4\"", "\"3 4 5\"")) << interface;
        EXPECT_EQ(at("sizedOut"), expected("\"-9223372036854775808 1 2\"", "\"-9223372036854775808 1 2\"", "\"4 5 6\""))
            << interface;
        // A Float32 read as a float at its rows: 0.1f, not the float nearest the double 0.1.
        EXPECT_EQ(at("float32Out"), expected("0.1", "0.2", "0.3")) << interface;
    }
}

// Sweeps over 64-bit integers, arrays and the structural parameter that
// sizes an array give the same file, byte for byte, on one worker and on four.
TEST_F(Fmi3Import, SweepsOfEveryTypeAreExactAndTheSameOnOneAndFourWorkers) {
    // Three integers, two sizes and two vectors make 12 runs. The range is first:last:count, so it
    // gives the integers ending in 993, 995 and 997, all odd and above 2^53, where a double holds
    // only even numbers.
    const auto sweep = [&](const std::string& jobs, const std::string& csv) {
        return run({types(),
                    "--stop-time",
                    "0.2",
                    "--sweep",
                    "int64In",
                    "9007199254740993:9007199254740997:3",
                    "--sweep",
                    "n",
                    "1,3",
                    "--sweep",
                    "vector",
                    "1 2 3,0.1 0.2 0.3",
                    "--output-variable",
                    "int64Out",
                    "--output-variable",
                    "sizedOut",
                    "--output-variable",
                    "vectorOut",
                    "--output-file",
                    path(csv),
                    "-j",
                    jobs});
    };
    const ProgramResult one = sweep("1", "one.csv");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const ProgramResult four = sweep("4", "four.csv");
    ASSERT_EQ(four.exitCode, 0) << four.err;
    const std::string csv = readFile(path("one.csv"));
    // Four workers may finish their runs in any order, so equal files mean that the rows are
    // written by run number, not by completion.
    EXPECT_EQ(readFile(path("four.csv")), csv);
    // The last option varies fastest: run 12 has the last value of each. With n = 3 the array
    // keeps its two start values and gains a 0.
    EXPECT_THAT(one.out, HasSubstr("run 12 (int64In=9007199254740997, n=3, vector=0.1 0.2 0.3): t = 0.2 s, "
                                   "int64Out = 9007199254740997, sizedOut = \"9007199254740993 -9223372036854775808 "
                                   "0\", vectorOut = \"0.1 0.2 0.3\""));
    // With n = 1 only the first start value of the sized array is left. The columns are the run,
    // the swept values, the time and then the outputs.
    EXPECT_THAT(csv, HasSubstr("\n1,9007199254740993,1,\"1 2 3\",0,9007199254740993,\"9007199254740993\","
                               "\"1 2 3\"\n"));
    // Counting from 0, run 8 is 7 = 1 * 4 + 1 * 2 + 1, which picks the second integer, the second
    // size and the second vector.
    EXPECT_THAT(csv, HasSubstr("\n8,9007199254740995,3,\"0.1 0.2 0.3\",0.2,9007199254740995,"
                               "\"9007199254740993 -9223372036854775808 0\",\"0.1 0.2 0.3\"\n"));
}

// A plot draws the scalar numbers among the outputs and says which it leaves out.
TEST_F(Fmi3Import, APlotDrawsTheScalarNumbersAndNamesTheRest) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    const ProgramResult r = run({types(), "--plot", path("types.svg"), "--output-file", path("types.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The 64-bit integers are left out along with strings, binaries and arrays; enumerationOut is
    // named as Int64 because the reader gives enumerations that type.
    EXPECT_THAT(r.err, HasSubstr("note: the plot draws scalar numbers only, not int64Out (Int64), uint64Out "
                                 "(UInt64), stringOut (String), binaryOut (Binary), enumerationOut (Int64), "
                                 "vectorOut (Float64 array), sizedOut (Int64 array)"));
    const std::string svg = readFile(path("types.svg"));
    EXPECT_THAT(svg, HasSubstr("float32Out"));
    EXPECT_THAT(svg, Not(HasSubstr("stringOut")));
    // When none of the chosen outputs can be drawn there would be no curve at all, and the run
    // fails instead of leaving out everything with a note.
    const ProgramResult none = run({types(), "--plot", path("none.svg"), "--output-variable", "stringOut"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("nothing to plot: the plot draws scalar numbers only, not stringOut (String)"));
}

// What a CSV cell cannot hold is refused with the reason, before the FMU is
// loaded where the model tells it, at the value where only the run does.
TEST_F(Fmi3Import, WhatACsvCellCannotHoldIsRefused) {
    // Turns the scalar stringOut into an array of two strings by giving its element a Dimension
    // child. The text to replace has to match the description character for character.
    const std::pair<std::string, std::string> stringArray = {
        "<String name=\"stringOut\" valueReference=\"311\" causality=\"output\" initial=\"calculated\"/>",
        "<String name=\"stringOut\" valueReference=\"311\" causality=\"output\" initial=\"calculated\">"
        "<Dimension start=\"2\"/></String>"};
    writeFile(path("bad.csv"), "time,int64In\n0,1\n0.5,1.5\n");
    writeFile(path("short.csv"), "time,vector\n0,1 2\n");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> args;
        // 2 is expected for a request that the model description alone rules out, 1 for a failure
        // in reading the input or during the run, and 0 where the output is merely left out with a
        // note.
        int exitCode;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"string array",
         {stringArray},
         {"--output-variable", "stringOut"},
         2,
         "--output-variable: 'stringOut' is a String array, which one CSV cell cannot hold"},
        {"left out",
         {stringArray},
         {},
         0,
         "outputs a CSV cell cannot hold are not recorded: stringOut "
         "(String array)"},
        {"line break",
         {},
         {"--start-value", "stringIn", "a\nb", "--output-file", path("out.csv")},
         1,
         "stringOut at t = 0 s: the string 'a...' holds a line break, which a CSV line cannot hold"},
        {"input cell",
         {},
         {"--input-file", path("bad.csv")},
         1,
         "bad.csv:3: int64In: '1.5' is not an integer of Int64"},
        {"array cell",
         {},
         {"--input-file", path("short.csv")},
         1,
         "short.csv:2: vector: '1 2' holds 2 values; "
         "'vector' has 3"},
        {"too large", {}, {"--start-value", "n", "1001", "--logging-on"}, 1, "n = 1001 is more than the 1000 values"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {types(c.edits), "--log-fmi-calls"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
        // The calls are logged, so the absence of fmi3Instantiate proves that the refusal came
        // before the FMU was started.
        if (c.exitCode == 2) {
            EXPECT_THAT(r.err, Not(HasSubstr("fmi3Instantiate"))) << c.name;
        }
    }
}

TEST_F(Fmi3Import, WhatItDoesNotRunIsRefusedBeforeAnythingIsLoaded) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> args;
        const char* message;
    };
    // The opening tag serves as the place to insert: it is replaced by itself followed by the new
    // Clock element.
    const std::string outputs = "<ModelVariables>";
    // For scheduled execution two edits work together: one turns the Model Exchange element into
    // ScheduledExecution and the other removes CoSimulation, so that no interface the simulator
    // could choose is left. Their line breaks and indentation are part of the text that has to
    // match.
    const std::vector<Case> cases = {
        {"clock",
         {{outputs, outputs + "<Clock name=\"tick\" valueReference=\"99\" causality=\"input\" "
                              "intervalVariability=\"triggered\"/>"}},
         {},
         "the FMU has 1 clock, which the simulator does not run"},
        {"scheduled",
         {{"<ModelExchange modelIdentifier=\"testStrict3\" needsCompletedIntegratorStep=\"true\" "
           "canGetAndSetFMUState=\"true\"\n                 canSerializeFMUState=\"true\"/>",
           "<ScheduledExecution modelIdentifier=\"testStrict3\"/>"},
          {"<CoSimulation modelIdentifier=\"testStrict3\" canHandleVariableCommunicationStepSize=\"true\" "
           "canGetAndSetFMUState=\"true\"\n                canSerializeFMUState=\"true\"/>",
           ""}},
         {},
         "the FMU offers only scheduled execution, which the simulator does not run"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {strict(c.edits), "--log-fmi-calls"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run(args);
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
        EXPECT_THAT(r.err, Not(HasSubstr("fmi3Instantiate"))) << c.name;
    }
}

#ifdef SIMPLETHERMAL3_ARCHIVE
// The same model in FMI 3.0 gives the same results, byte for byte, as in 2.0:
// co-simulation, Model Exchange with both solvers, and testEvents' event rows.
TEST_F(Fmi3Import, TheModelsInFmi3GiveExactlyTheirFmi2Results) {
    const std::string input = std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv";
    const std::vector<std::vector<std::string>> ways = {
        {}, {"--interface-type", "me"}, {"--interface-type", "me", "--solver", "euler"}};
    // Pairs each FMI 2.0 archive with its FMI 3.0 counterpart. Only the simpleThermal pair is
    // given the input file.
    for (const auto& [two, three, extra] :
         {std::tuple{std::string(FMU_ARCHIVE), std::string(SIMPLETHERMAL3_ARCHIVE),
                     std::vector<std::string>{"--input-file", input}},
          std::tuple{std::string(TEST_EVENTS_ARCHIVE), std::string(TEST_EVENTS3_ARCHIVE),
                     std::vector<std::string>{}}}) {
        for (const std::vector<std::string>& way : ways) {
            std::vector<std::string> a = {two, "--output-file", path("two.csv")};
            std::vector<std::string> b = {three, "--output-file", path("three.csv")};
            // Both command lines get the same options, so the FMU and the name of the output file
            // are the only differences between the two runs.
            for (auto* args : {&a, &b}) {
                args->insert(args->end(), extra.begin(), extra.end());
                args->insert(args->end(), way.begin(), way.end());
            }
            ASSERT_EQ(run(a).exitCode, 0) << two;
            const ProgramResult r = run(b);
            ASSERT_EQ(r.exitCode, 0) << three << ": " << r.err;
            EXPECT_EQ(readFile(path("three.csv")), readFile(path("two.csv"))) << three;
        }
    }
}
#endif

// The reader keeps its limits whatever the file says: no array beyond them,
// however its size is given, and nothing else that would make one wrongly.
TEST(Fmi3Description, RefusesSizesAndReferencesItCannotUse) {
    // The unedited description has to parse first, so that each refusal below can be put down to
    // its edit. The size of sized comes from the start value 2 of the parameter it refers to, that
    // of vector from a fixed 3.
    const std::string text = readFile(std::string(TEST_FMUS_DIR) + "/testTypes3.xml");
    const ModelDescription model = parseModelDescription(text, "md");
    EXPECT_EQ(model.majorVersion, 3);
    EXPECT_EQ(model.guid, "{test-types3}");
    EXPECT_EQ(model.find("sized")->size, 2u);
    EXPECT_EQ(model.find("vector")->size, 3u);
    EXPECT_EQ(model.find("enumerationIn")->type, VariableType::Int64);
    EXPECT_EQ(model.find("int8In")->variability, "discrete");
    EXPECT_EQ(effectiveInitial(*model.find("int8In"), 3), "exact");
    EXPECT_EQ(model.stateCount(), 1u);
    // The sizes sit at the edges of what is allowed. 4096 * 4096 is exactly the limit of 16777216,
    // so only the further factor 2 exceeds it, and the product has to be checked;
    // 18446744073709551616 is 2^64, one more than a UInt64 holds. An edit to n is reported against
    // sized, which takes its size from it.
    const struct {
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {"start=\"2\" max=\"1000\"", "start=\"99999999999\"", "sized has more than 16777216 values"},
        {"start=\"2\" max=\"1000\"", "start=\"18446744073709551616\"", "has no start value of an unsigned"},
        {"<Dimension start=\"3\"/>\n    </Float64>\n    <Float64 name=\"vectorOut\"",
         "<Dimension start=\"4096\"/><Dimension start=\"4096\"/><Dimension start=\"2\"/>\n    </Float64>\n"
         "    <Float64 name=\"vectorOut\"",
         "vector has more than 16777216 values"},
        {"<Dimension start=\"3\"/>", "<Dimension start=\"0\"/>", "has a dimension of size 0"},
        {"<Dimension valueReference=\"600\"/>", "<Dimension valueReference=\"201\"/>",
         "which is no scalar UInt64 structural parameter"},
        {"<Dimension valueReference=\"600\"/>", "<Dimension valueReference=\"600\" start=\"2\"/>",
         "either start or valueReference"},
        {"valueReference=\"601\"", "valueReference=\"600\"", "belongs to another variable too"},
        {"<Output valueReference=\"300\"", "<Output valueReference=\"7777\"", "Output: valueReference 7777"},
        {"instantiationToken=\"{test-types3}\"", "", "has no instantiationToken"},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy, so the edits do not add up.
        std::string edited = text;
        const size_t at = edited.find(c.from);
        // If the text to replace is gone from the description, the test stops here; otherwise the
        // case would go on to test nothing.
        ASSERT_NE(at, std::string::npos) << c.from;
        edited.replace(at, std::string(c.from).size(), c.to);
        try {
            parseModelDescription(edited, "md");
            // Reached only if the parser accepted the edit. It records the failure without
            // throwing, so the remaining cases still run.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

}  // namespace
