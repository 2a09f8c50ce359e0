// The simulator as users run it: the built fmu-simulator on simpleThermal.fmu
// and on broken FMUs made from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "fixtures.h"
#include "model/simpleThermal_guid.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Fixture shared by every test here. googletest builds a new object for each test, so each one
// starts with its own temporary directory and files of the same name in different tests can't
// meet. Within one test they can: the helpers below write to fixed or repeated names and replace
// what was there.
class Simulator : public ::testing::Test {
protected:
    Simulator() : dir_("simulator-test-") {}

    // Takes the arguments by value so that the program's own path can be put in front without
    // changing the caller's vector; callers pass only what follows the program name.
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }

    // An empty name gives the directory itself with a trailing slash, which the calls to testFmu
    // and the --cross-check option rely on.
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    // A CSV input file in the test's directory.
    std::string input(const std::string& text) {
        // The name is the same on each call, so a second call replaces the first profile. Runs
        // that need the earlier profile must have ended before the next call.
        writeFile(path("in.csv"), text);
        return path("in.csv");
    }

    // Packs a variant of simpleThermal.fmu. Each edit is a pair of the text to find and the text
    // to put in its place, and the returned path can go straight into run().
    std::string fmu(const std::vector<std::pair<std::string, std::string>>& edits, const std::string& name) {
        writeZip(path(name), simpleThermalEntries(edits));
        return path(name);
    }

private:
    TempDir dir_;
};

// The results file as (time, y) pairs, with its header checked.
std::vector<std::pair<double, double>> readTemperatures(const std::string& path) {
    // Reading the results back with the simulator's own input reader also shows that an output
    // file has the form of an input file: a header, then a time column and numbers.
    const InputTable table = InputTable::read(path);
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // can't be used in a function that returns one.
    EXPECT_EQ(table.timeName(), "time");
    // names() leaves out the time column, so y has to be the only variable and is column 0 in the
    // loop below.
    EXPECT_EQ(table.names(), std::vector<std::string>{"y"});
    std::vector<std::pair<double, double>> rows;
    for (size_t r = 0; r < table.rows(); ++r) rows.emplace_back(table.time(r), table.value(r, 0));
    return rows;
}

// Compares each row with a closed-form solution. The allowed error scales with the exact value:
// with a relative bound of 1e-12, a temperature of 40 may be off by 4e-11. An exact value of 0
// would leave no room at all. The row count includes both ends of the run, so 0 to 10 s at 0.1 s
// gives 101.
void expectTemperatures(const std::string& path, double (*exact)(double), double relative, size_t rows) {
    const auto temperatures = readTemperatures(path);
    // A mismatch leaves only this helper, not the calling test, which goes on with its next check.
    ASSERT_EQ(temperatures.size(), rows);
    for (const auto& [t, y] : temperatures) EXPECT_NEAR(y, exact(t), relative * std::fabs(exact(t))) << "at t = " << t;
}

// ---- what works without running the FMU ----

TEST_F(Simulator, HelpListsTheOptions) {
    const ProgramResult r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--interface-type", "--start-time", "--stop-time", "--output-interval", "--solver", "--start-value",
          "--input-file", "--output-file", "--plot", "--logging-on", "--log-fmi-calls", "--log-file",
          "--stop-on-non-finite", "--max-output-points", "--max-unpacked-size", "--max-archive-entries"})
        EXPECT_THAT(r.out, HasSubstr(option));
}

// ---- hostile command lines and input files: each case a clear message and its exit code, in bounded time ----

// The files the cases name: "@FMU" stands for simpleThermal.fmu, "@BALL" for a
// test FMU with a constant, "@DIR/name" for a file in the test's directory.
class HostileInput : public Simulator {
protected:
    // Runs before each parameterized case, so every file is there whichever of them the case
    // names. The malformed CSV files each break one rule, so that the message can be tied to one
    // cause.
    void SetUp() override {
        writeFile(path("notes.txt"), "not a zip\n");
        writeFile(path("in.csv"), "time,v\n0,1\n");
        // The time falls from 1 to 0.5 on the fourth line, counting the header as the first; the
        // expected message names that line.
        writeFile(path("backwards.csv"), "time,u\n0,1\n1,2\n0.5,3\n");
        writeFile(path("header-twice.csv"), "time,u\n0,1\ntime,u\n1,2\n");
        writeFile(path("short-row.csv"), "time,u\n0,1\n1\n");
        writeFile(path("long-row.csv"), "time,u\n0,1,2\n");
        writeFile(path("nan-cell.csv"), "time,u\n0,nan\n");
        writeFile(path("empty.csv"), "");
        // A byte order mark, quoted names, CRLF line ends and blank lines in one file. Its u is 2
        // throughout, so a correct reading ends at 20 + 2 * 10 = 40 degC.
        writeFile(path("crlf.csv"), "\xEF\xBB\xBF\"time\",\"u\"\r\n\r\n0,2\r\n\r\n10,2\r\n");
        // A fatal failure in SetUp makes googletest skip the test body, so no case runs without
        // the directory it may name.
        ASSERT_EQ(::mkdir(path("folder.fmu").c_str(), 0755), 0);
        // Puts testBall.fmu into the directory, the file that expand() substitutes for "@BALL".
        testFmu(path(""), "testBall", TEST_BALL_SO);
        writeZipBomb(path("bomb.fmu"));
    }

    // One entry of zeros whose headers say it inflates to 2 GiB: beyond the
    // default limit, refused before a byte is written.
    static void writeZipBomb(const std::string& file) {
        // The entry really holds 1 MiB, which keeps the test cheap; only the size fields are
        // changed afterwards.
        writeZip(file, {{"modelDescription.xml", std::string(1 << 20, '\0')}});
        std::string bytes = readFile(file);
        // ZIP stores numbers with the low byte first, so this is 0x7FFFFFFF = 2147483647 bytes,
        // above the limit of 1073741824 that the ZipBomb case expects in the message.
        const std::string declared("\xFF\xFF\xFF\x7F", 4);
        // The archive's first local header starts at byte 0, and the fields before this one take
        // 22 bytes. The replacement is as long as what it replaces, so the offsets stored in the
        // archive stay right.
        bytes.replace(22, 4, declared);  // the local header's uncompressed size
        // Finds the central directory by its signature, as its position depends on how far the
        // zeros were compressed. With a single entry there is a single header to change.
        const size_t central = bytes.find("PK\x01\x02");
        // This header has one more two-byte field in front than the local one, hence 24 and not
        // 22. Both copies get the same size, so the bomb is refused whichever of them is read.
        bytes.replace(central + 24, 4, declared);  // the central directory's
        writeFile(file, bytes);
    }

    // Turns a case's placeholders into real paths. This has to wait until the test runs: the
    // parameter tables are built when the suites are registered, before any fixture has a
    // directory. Other arguments pass through unchanged.
    std::vector<std::string> expand(const std::vector<std::string>& args) {
        std::vector<std::string> out;
        for (std::string arg : args) {
            if (arg == "@FMU") arg = FMU_ARCHIVE;
            if (arg == "@BALL") arg = path("testBall.fmu");
            // rfind with position 0 tests for a prefix only. substr(5) drops "@DIR/" with its
            // slash, so "@DIR/p.gif" becomes p.gif in the directory; a bare "@DIR" is too short
            // for it and would throw.
            if (arg.rfind("@DIR", 0) == 0) arg = path(arg.substr(5));
            out.push_back(arg);
        }
        return out;
    }
};

// One command line that must be refused. In the table, exit code 2 goes with options or values
// that can't be used, and 1 with a file or a run that fails.
struct Refusal {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Looked for anywhere in the error line, so a case can leave out the temporary directory in
    // front of a file name, which differs from run to run.
    const char* message;
    int exitCode;
};

// googletest finds this by argument-dependent lookup and prints the case's name in its reports
// instead of the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// HostileInput is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimulatorRefuses : public HostileInput, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SimulatorRefuses, WithOneLineAndItsExitCode) {
    const ProgramResult r = run(expand(GetParam().args));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    // Together with the newline count below, this leaves room for exactly one line: the prefix
    // starts it, and the only newline ends it.
    EXPECT_THAT(r.err, AllOf(StartsWith("fmu-simulator: error: "), HasSubstr(GetParam().message), EndsWith("\n")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, IsEmpty());
}

// Some cases also fix the order of the checks. TinyInterval and HugeTimes ask for far more points
// than the limit, yet must get the message that time does not advance. At 1e17 s neighbouring
// doubles are 16 s apart, so adding 0.1 s changes nothing. EulerFarFromZero asks for 1 / 1e-7 =
// 1e7 points, within the limit, so only the spacing of doubles near 1e10, about 1.9e-6 s, can
// refuse it. PointLimitLowered counts both ends: 10 / 0.1 + 1 = 101.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorRefuses,
    ::testing::Values(
        Refusal{"MissingFile", {"@DIR/none.fmu"}, "none.fmu: No such file or directory", 1},
        Refusal{"NotAZip", {"@DIR/notes.txt"}, "notes.txt is not a zip archive", 1},
        Refusal{"FmuIsADirectory", {"@DIR/folder.fmu"}, "folder.fmu is a directory, not an FMU", 1},
        Refusal{"ZipBomb",
                {"@DIR/bomb.fmu"},
                "bomb.fmu would unpack to more than the limit of 1073741824 bytes (--max-unpacked-size)",
                1},
        Refusal{"UnpackLimitLowered", {"--max-unpacked-size", "1000", "@FMU"}, "more than the limit of 1000 bytes", 1},
        // testBall.fmu: two entries, whatever simpleThermal.fmu comes to hold.
        Refusal{"TooManyEntries",
                {"--max-archive-entries", "1", "@BALL"},
                "testBall.fmu has 2 entries, more than the limit of 1 (--max-archive-entries)",
                1},
        Refusal{"UnknownOption", {"--fast", "@FMU"}, "unknown option --fast", 2},
        Refusal{"BadNumber", {"--stop-time", "ten", "@FMU"}, "--stop-time: 'ten' is not a finite number", 2},
        Refusal{"InfiniteStopTime", {"--stop-time", "inf", "@FMU"}, "--stop-time: 'inf' is not a finite number", 2},
        Refusal{"OverflowingStopTime", {"--stop-time", "1e309", "@FMU"}, "'1e309' is not a finite number", 2},
        Refusal{"NegativeStopTime", {"--stop-time", "-5", "@FMU"}, "the stop time -5 is not after the start time 0", 2},
        Refusal{
            "StopBeforeStart", {"--start-time", "20", "@FMU"}, "the stop time 10 is not after the start time 20", 2},
        Refusal{"StartEqualsStop",
                {"--start-time", "3", "--stop-time", "3", "@FMU"},
                "--stop-time must be after --start-time",
                2},
        Refusal{"ZeroInterval", {"--output-interval", "0", "@FMU"}, "--output-interval must be positive, not 0", 2},
        Refusal{
            "NegativeInterval", {"--output-interval", "-1", "@FMU"}, "--output-interval must be positive, not -1", 2},
        Refusal{
            "NanInterval", {"--output-interval", "nan", "@FMU"}, "--output-interval: 'nan' is not a finite number", 2},
        Refusal{"TinyInterval",
                {"--start-value", "u", "2", "--output-interval", "1e-20", "@FMU"},
                "the output interval 1e-20 s does not advance the time at t = 10 s, where doubles are 1.77636e-15 s "
                "apart",
                2},
        Refusal{"TooManyPoints",
                {"--output-interval", "1e-9", "@FMU"},
                "the output interval 1e-09 s gives 1e+10 output points from 0 to 10 s, more than the limit of "
                "100000000 (--max-output-points)",
                2},
        Refusal{"PointLimitLowered", {"--max-output-points", "50", "@FMU"}, "gives 101 output points", 2},
        Refusal{"PointLimitZero",
                {"--max-output-points", "0", "@FMU"},
                "--max-output-points must be a whole number of at least 1, not 0",
                2},
        Refusal{"EulerFarFromZero",
                {"--interface-type", "me", "--solver", "euler", "--start-time", "1e10", "--stop-time", "10000000001",
                 "--output-interval", "1e-7", "@FMU"},
                "the output interval 1e-07 s does not advance the time at t = 1e+10 s",
                2},
        Refusal{"HugeTimes",
                {"--start-time", "1e17", "--stop-time", "2e17", "@FMU"},
                "the output interval 0.1 s does not advance the time at t = 1e+17 s",
                2},
        Refusal{"UnknownStartValue",
                {"--start-value", "mass", "2", "@FMU"},
                "--start-value: the model has no variable named 'mass'",
                2},
        Refusal{"ConstantStartValue",
                {"--start-value", "g0", "1", "@BALL"},
                "--start-value: 'g0' cannot be set (causality local, variability constant, initial exact)",
                2},
        Refusal{"CalculatedStartValue",
                {"--start-value", "y", "2", "@FMU"},
                "--start-value: 'y' cannot be set (causality output, variability continuous, initial calculated)",
                2},
        Refusal{"TimeStartValue", {"--start-value", "time", "2", "@FMU"}, "'time' cannot be set", 2},
        Refusal{"StartValueNotANumber",
                {"--start-value", "heatCapacity", "big", "@FMU"},
                "--start-value heatCapacity: 'big' is not a finite number",
                2},
        Refusal{"NonFiniteDerivativeUnderCvode",
                {"--interface-type", "me", "--start-value", "heatCapacity", "0", "@FMU"},
                "the derivative der(x) is NaN at t = 0 s",
                1},
        Refusal{"UnknownOutputVariable", {"--output-variable", "z", "@FMU"}, "the model has no variable named 'z'", 2},
        Refusal{"PlotType", {"--plot", "@DIR/p.gif", "@FMU"}, "must end in .png, .svg or .pdf", 2},
        Refusal{"UnwritableLogFile",
                {"--log-file", "@DIR/none/calls.log", "@FMU"},
                "none/calls.log: No such file or directory",
                1},
        Refusal{"MissingInputFile", {"--input-file", "@DIR/none.csv", "@FMU"}, "cannot read input file", 1},
        Refusal{"InputColumnNotAnInput",
                {"--input-file", "@DIR/in.csv", "@FMU"},
                "in.csv: column 'v' is not an input of the model",
                1},
        Refusal{"InputTimeGoesBack",
                {"--input-file", "@DIR/backwards.csv", "@FMU"},
                "backwards.csv:4: time 0.5 is before the time of the row above",
                1},
        Refusal{"InputHeaderTwice",
                {"--input-file", "@DIR/header-twice.csv", "@FMU"},
                "header-twice.csv:3: 'time' is not a number",
                1},
        Refusal{"InputRowTooShort",
                {"--input-file", "@DIR/short-row.csv", "@FMU"},
                "short-row.csv:3: 1 values, expected 2",
                1},
        Refusal{"InputRowTooLong",
                {"--input-file", "@DIR/long-row.csv", "@FMU"},
                "long-row.csv:2: 3 values, expected 2",
                1},
        Refusal{
            "InputNanCell", {"--input-file", "@DIR/nan-cell.csv", "@FMU"}, "nan-cell.csv:2: 'nan' is not a number", 1},
        Refusal{"InputEmpty", {"--input-file", "@DIR/empty.csv", "@FMU"}, "empty.csv: no header line", 1}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Odd but valid runs: they end, with the documented result and exit code.
struct OddRun {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Compared as a whole, so an empty string demands a run without a single warning.
    const char* err;      // all of stderr
    // The test appends a newline before searching, so the text must reach the end of its line but
    // may start in the middle, as in NonFiniteResultUnderEuler.
    const char* summary;  // a line of stdout
};

void PrintTo(const OddRun& r, std::ostream* os) { *os << r.name; }

// A fixture of its own because the parameter type differs; it has the same files and placeholders
// as the refusals.
class SimulatorRuns : public HostileInput, public ::testing::WithParamInterface<OddRun> {};

TEST_P(SimulatorRuns, ToTheirEndWithTheDocumentedResult) {
    const ProgramResult r = run(expand(GetParam().args));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_THAT(r.out, HasSubstr(std::string(GetParam().summary) + "\n"));
}

// The finite results follow y = 20 + u * (t - start) / heatCapacity, with a default capacity of 1.
// From -10 to 10 s with u = 2 that is 20 + 2 * 20 = 60. After 1e-300 s the rise is too small to
// change 20. A zero heat capacity makes y NaN at the first output point after the start: by
// default that is a warning with exit code 0, and --stop-on-non-finite turns it into an error with
// exit code 1 that ends the run there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorRuns,
    ::testing::Values(OddRun{"CsvWithCrlfByteOrderMarkAndBlankLines",
                             {"--input-file", "@DIR/crlf.csv", "@FMU"},
                             0,
                             "",
                             "final: t = 10 s, y = 40 degC"},
                      OddRun{"IntervalLongerThanTheRun",
                             {"--start-value", "u", "2", "--output-interval", "1e30", "@FMU"},
                             0,
                             "",
                             "final: t = 10 s, y = 40 degC"},
                      OddRun{"TinyStopTime",
                             {"--start-value", "u", "2", "--stop-time", "1e-300", "@FMU"},
                             0,
                             "",
                             "final: t = 1e-300 s, y = 20 degC"},
                      OddRun{"NegativeStartTime",
                             {"--start-value", "u", "2", "--start-time", "-10", "@FMU"},
                             0,
                             "",
                             "final: t = 10 s, y = 60 degC"},
                      OddRun{"NonFiniteResult",
                             {"--start-value", "heatCapacity", "0", "@FMU"},
                             0,
                             "warning: y became NaN at t = 0.1 s\n",
                             "final: t = 10 s, y = -nan degC (non-finite values from t = 0.1 s)"},
                      OddRun{
                          "NonFiniteResultUnderEuler",
                          {"--interface-type", "me", "--solver", "euler", "--start-value", "heatCapacity", "0", "@FMU"},
                          0,
                          "warning: y became NaN at t = 0.1 s\n",
                          "(non-finite values from t = 0.1 s)"},
                      OddRun{"StopOnNonFinite",
                             {"--start-value", "heatCapacity", "0", "--stop-on-non-finite", "@FMU"},
                             1,
                             "fmu-simulator: error: y became NaN at t = 0.1 s; stopped there (--stop-on-non-finite)\n",
                             "final: t = 0.1 s, y = -nan degC (stopped at the first non-finite value)"}),
    [](const ::testing::TestParamInfo<OddRun>& info) { return std::string(info.param.name); });

// Each FMU has one defect and must fail with exit code 1 and a message that names it.
TEST_F(Simulator, RefusesBrokenFmus) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> edits;
        const char* message;
    };
    // The second case renames only the Co-Simulation library, the interface used when none is
    // asked for. The third renames the root element in both its tags, so the XML stays well formed
    // and the refusal has to come from the element's name.
    const std::vector<Case> cases = {
        {{{"fmiVersion=\"2.0\"", "fmiVersion=\"4.0\""}}, "not an FMI 2.0 or 3.0 FMU: fmiVersion is \"4.0\""},
        {{{"<CoSimulation\n    modelIdentifier=\"simpleThermal\"", "<CoSimulation\n    modelIdentifier=\"other\""}},
         "the FMU has no binary for linux64: binaries/linux64/other.so"},
        {{{"<fmiModelDescription", "<fmiModelDescriptio"}, {"</fmiModelDescription>", "</fmiModelDescriptio>"}},
         "not an FMI model description"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = run({fmu(c.edits, "broken.fmu")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // A valid archive without a model description, so the failure can't come from reading the zip.
    writeZip(path("empty.fmu"), {{"resources/README.txt", "x"}});
    const ProgramResult r = run({path("empty.fmu")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("not an FMU: it has no modelDescription.xml"));
}

TEST_F(Simulator, RefusesALibraryWithoutAllFmiFunctions) {
    // The description is made to name a library called partial, so that the simulator looks for
    // the file put in below.
    std::vector<ZipEntry> entries =
        simpleThermalEntries({{"modelIdentifier=\"simpleThermal\"", "modelIdentifier=\"partial\""},
                              {"modelIdentifier=\"simpleThermal\"", "modelIdentifier=\"partial\""}});
    // Relies on the order of simpleThermalEntries: the second entry is the one exchanged for the
    // partial library. Its path has to follow the new model identifier, or the run would end with
    // the message about a missing binary instead.
    entries[1] = {"binaries/linux64/partial.so", readFile(PARTIAL_SO)};
    writeZip(path("partial.fmu"), entries);
    const ProgramResult r = run({path("partial.fmu")});
    EXPECT_EQ(r.exitCode, 1);
    // The count and the first names depend on what the partial library exports, so they change
    // with it. The check below, with its newline, pins the last name to the end of the message.
    EXPECT_THAT(r.err, HasSubstr("binaries/linux64/partial.so lacks 41 of the FMI 2.0 functions it must export: "
                                 "fmi2SetDebugLogging, fmi2FreeInstance, "));
    EXPECT_THAT(r.err, HasSubstr("fmi2GetStringStatus\n"));
}

// ---- runs of simpleThermal, once the library defines every FMI function ----

double constantHeating(double t) { return 20.0 + 2.0 * t / 1.0; }
// With a heat capacity of 4 the slope is 2 / 4 = 0.5 degC per second, so the run ends at 25
// instead of 40.
double constantHeatingSlow(double t) { return 20.0 + 2.0 * t / 4.0; }
// Both branches give 25 at t = 5: the slope jumps there but the temperature does not. Rows on
// either side of the step can therefore be held against the same value.
double steppedHeating(double t) { return t <= 5.0 ? 20.0 + 1.0 * t : 25.0 + 3.0 * (t - 5.0); }

TEST_F(Simulator, CoSimulationMatchesTheExactSolution) {
    const std::string in = input("\"time\",\"u\"\n0,2\n10,2\n");
    const ProgramResult r = run({FMU_ARCHIVE, "--input-file", in, "--output-file", path("out.csv")});
    // Fatal, because without a successful run there may be no results file to read; the program's
    // error output is shown as the reason.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    expectTemperatures(path("out.csv"), constantHeating, 1e-12, 101);
    EXPECT_THAT(r.out, HasSubstr("simpleThermal: co-simulation from 0 to 10 s, output interval 0.1 s\n"));
    EXPECT_THAT(r.out, HasSubstr("results: " + path("out.csv") + "\n"));
    EXPECT_THAT(r.out, HasSubstr("final: t = 10 s, y = 40 degC\n"));
    // Pins the file's exact text: quoted names and short decimal numbers, 20.2 and not a long
    // binary expansion.
    EXPECT_THAT(readFile(path("out.csv")), StartsWith("\"time\",\"y\"\n0,20\n0.1,20.2\n"));
}

TEST_F(Simulator, ModelExchangeMatchesTheExactSolution) {
    const std::string in = input("time,u\n0,2\n10,2\n");
    // CVODE within its tolerance, Euler to rounding (the derivative is constant).
    for (const auto& [solver, relative] : {std::pair<std::string, double>{"cvode", 1e-5}, {"euler", 1e-12}}) {
        const ProgramResult r = run({FMU_ARCHIVE, "--interface-type", "me", "--solver", solver, "--input-file", in,
                                     "--output-interval", "0.5", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // 10 / 0.5 + 1 = 21 rows. Both solvers write to the same file, so it must be checked
        // before the next pass replaces it.
        expectTemperatures(path("out.csv"), constantHeating, relative, 21);
        EXPECT_THAT(r.out, HasSubstr("Model Exchange with"));
    }
}

TEST_F(Simulator, StartValueOfTheHeatCapacityChangesTheSlope) {
    // A single row is enough: u has to stay at 2 after the last row, or the temperature would
    // leave the straight line before 10 s.
    const std::string in = input("time,u\n0,2\n");
    for (const char* type : {"cs", "me"}) {
        const ProgramResult r = run({FMU_ARCHIVE, "--interface-type", type, "--start-value", "heatCapacity", "4",
                                     "--input-file", in, "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Co-Simulation has to match to rounding, while Model Exchange without a --solver option
        // gets the wider bound that the test above gives CVODE.
        expectTemperatures(path("out.csv"), constantHeatingSlow, std::string(type) == "cs" ? 1e-12 : 1e-5, 101);
    }
}

TEST_F(Simulator, StartValueOfTheInitialTemperatureAndOfTheInput) {
    const ProgramResult r = run({FMU_ARCHIVE, "--start-value", "capacitorInitialTemperature", "-5", "--start-value",
                                 "u", "0.5", "--stop-time", "2", "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto temperatures = readTemperatures(path("out.csv"));
    // front() and back() are undefined on an empty vector, so the test has to stop here if there
    // are no rows.
    ASSERT_FALSE(temperatures.empty());
    // Exact equality, as the first row is the start value itself before any integration. The last
    // is -5 + 0.5 * 2 = -4, which may carry rounding.
    EXPECT_EQ(temperatures.front().second, -5.0);
    EXPECT_NEAR(temperatures.back().second, -4.0, 1e-12);
}

TEST_F(Simulator, AStepInTheInputChangesTheSlopeAtItsTime) {
    // Two rows at t = 5 describe a jump: u is 1 up to it and 3 from it on, with no ramp between
    // them.
    const std::string repeated = input("time,u\n0,1\n5,1\n5,3\n10,3\n");
    for (const char* type : {"cs", "me"}) {
        const ProgramResult r = run({FMU_ARCHIVE, "--interface-type", type, "--input-file", repeated,
                                     "--output-interval", "0.25", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Model Exchange records both sides of the step, both at t = 5.
        const bool cs = std::string(type) == "cs";
        // 10 / 0.25 + 1 = 41 rows, and one more for Model Exchange.
        expectTemperatures(path("out.csv"), steppedHeating, cs ? 1e-12 : 1e-5, cs ? 41 : 42);
    }
    // The same profile as held values.
    const std::string held = input("time,u\n0,1\n5,3\n");
    const ProgramResult r = run({FMU_ARCHIVE, "--input-file", held, "--input-interpolation", "step",
                                 "--output-interval", "0.25", "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectTemperatures(path("out.csv"), steppedHeating, 1e-12, 41);
}

// The first recorded row is read right after initialization: der(x) is
// already u / heatCapacity there.
TEST_F(Simulator, RecordsTheDerivativeFromTheFirstRow) {
    for (const char* type : {"cs", "me"}) {
        // Adds the interface type to any failure message, which the values alone would not tell.
        SCOPED_TRACE(type);
        const ProgramResult r =
            run({FMU_ARCHIVE, "--interface-type", type, "--start-value", "u", "2", "--start-value", "heatCapacity", "4",
                 "--stop-time", "1", "--output-variable", "der(x)", "--output-file", path("out.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Read directly and not through readTemperatures, which insists on a column named y.
        const InputTable table = InputTable::read(path("out.csv"));
        ASSERT_EQ(table.names(), std::vector<std::string>{"der(x)"});
        // With the initial row alone, the loop below would say nothing about the derivative during
        // the run.
        ASSERT_GT(table.rows(), 1u);
        EXPECT_EQ(table.time(0), 0.0);
        // 2 / 4 = 0.5 is exact in binary, and the input is constant, so every row can be compared
        // without a tolerance.
        for (size_t row = 0; row < table.rows(); ++row) EXPECT_EQ(table.value(row, 0), 0.5) << "row " << row;
    }
}

TEST_F(Simulator, WritesThePlotAndTheCrossCheckFiles) {
    // A pulse with all kinds of change: zero, a jump to 10 at 1 s, a plateau until 4 s and a ramp
    // back to zero at 6 s.
    const std::string in = input("\"time\",\"u\"\n0,0\n1,0\n1,10\n4,10\n6,0\n");
    // Without gnuplot the cross-check files are still checked, and the test
    // then reports the plot as skipped.
    const bool plotting = gnuplotOnPath();
    // The option takes a directory; the files in it are named after the model, as the checks below
    // show.
    std::vector<std::string> args = {FMU_ARCHIVE, "--input-file", in, "--cross-check", path("")};
    if (plotting) args.insert(args.end(), {"--plot", path("out.png")});
    const ProgramResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (plotting) {
        // Checks only the signature at the start of a PNG file, since the picture's bytes depend
        // on the installed gnuplot.
        EXPECT_EQ(readFile(path("out.png")).substr(0, 4), "\x89PNG");
        EXPECT_THAT(r.out, HasSubstr("plot: " + path("out.png") + "\n"));
    }
    EXPECT_EQ(readFile(path("simpleThermal_ref.opt")), "StartTime, 0\nStopTime, 10\nStepSize, 0.1\nRelTol, 1e-06\n");
    // The input keeps its own five rows, the repeated time included, and is not resampled to the
    // output interval.
    EXPECT_EQ(readFile(path("simpleThermal_in.csv")), "\"time\",\"u\"\n0,0\n1,0\n1,10\n4,10\n6,0\n");
    const auto temperatures = readTemperatures(path("simpleThermal_ref.csv"));
    ASSERT_EQ(temperatures.size(), 101u);
    EXPECT_NEAR(temperatures.back().second, 60.0, 0.5);  // 30 J over [1, 4], 10 J on the ramp
    // GTEST_SKIP returns from the test at once, so it has to come after all the checks that don't
    // need gnuplot.
    if (!plotting) GTEST_SKIP() << GNUPLOT_MISSING;
}

TEST_F(Simulator, TracesCallsAndShowsTheFmusLog) {
    // Two steps of 0.1 s keep the trace short; the second one, from 0.1 s, is the call looked for
    // below.
    const ProgramResult r = run({FMU_ARCHIVE, "--stop-time", "0.2", "--log-fmi-calls", "--logging-on"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("fmi2Instantiate(\"simpleThermal\", fmi2CoSimulation, \"" SIMPLETHERMAL_GUID
                                 "\", \"file:///"));
    EXPECT_THAT(r.err, HasSubstr("fmi2DoStep(0.1, 0.1, fmi2True) -> fmi2OK\n"));
    // This line comes from the FMU's own logger, switched on by --logging-on, while the calls
    // above come from the simulator's trace; both go to stderr.
    EXPECT_THAT(r.err, HasSubstr("[logFmiCall] fmi2OK simpleThermal: fmi2Instantiate: done \n"));
    EXPECT_THAT(r.err, Not(HasSubstr("left")));  // nothing leaked
}

TEST_F(Simulator, AFailingFmiCallNamesTheCallAndTheFmusMessage) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> edits;
        const char* message;
    };
    // The edits change the description but not the library, so the two disagree and the FMU itself
    // has to refuse: first its GUID, then a value reference it doesn't know, then one it knows but
    // doesn't let be set.
    const std::vector<Case> cases = {
        {{{"guid=\"{Quorvelantine", "guid=\"{Wrong"}},
         "fmu-simulator: error: fmi2Instantiate failed: fmi2Instantiate: Wrong GUID {Wrong-inline-CG-2025  7  10  "
         "11  40  1}. Expected " SIMPLETHERMAL_GUID ".\n"},
        {{{"name=\"u\" valueReference=\"1\"", "name=\"u\" valueReference=\"99\""}},
         "fmu-simulator: error: fmi2SetReal returned fmi2Error: fmi2SetReal: Illegal value reference 99.\n"},
        {{{"name=\"u\" valueReference=\"1\"", "name=\"u\" valueReference=\"0\""}},
         "fmu-simulator: error: fmi2SetReal returned fmi2Error: fmi2SetReal: illegal reference variable for "
         "setting.\n"},
    };
    // The input file makes the simulator set u, and so reach the fmi2SetReal call that the last
    // two cases expect to fail.
    const std::string in = input("time,u\n0,1\n");
    for (const Case& c : cases) {
        const ProgramResult r = run({fmu(c.edits, "edited.fmu"), "--input-file", in});
        EXPECT_EQ(r.exitCode, 1);
        // The whole of stderr is compared, so the failing call, its status and the FMU's message
        // must be there once with nothing around them.
        EXPECT_EQ(r.err, c.message);
    }
}

}  // namespace
