// The command line: what each option sets, and the one-line refusals.
#include "simulator/cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/model/failure.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Taking the list by value lets the tests pass a braced list. The arguments start right after the
// program's name, so the first element can already be the FMU.
Options parse(std::vector<std::string> args) { return parseArguments(args); }

TEST(Options, DefaultsLeaveTheExperimentToTheFmu) {
    const Options o = parse({"model.fmu"});
    EXPECT_EQ(o.fmuPath, "model.fmu");
    EXPECT_EQ(o.interfaceType, InterfaceType::Default);
    // These four are tested for presence, not for their value: an unset one is left for the FMU to
    // decide, which is not the same as a given 0.
    EXPECT_FALSE(o.startTime || o.stopTime || o.outputInterval || o.relativeTolerance);
    EXPECT_EQ(o.solver, Solver::Cvode);
    EXPECT_EQ(o.interpolation, Interpolation::Linear);
    EXPECT_FALSE(o.loggingOn || o.logFmiCalls || o.help || o.stopOnNonFinite);
    EXPECT_TRUE(o.logFile.empty());
    EXPECT_EQ(o.maxOutputPoints, 100000000u);
    EXPECT_EQ(o.maxEvents, 1000000u);
    // 1024 * 1024 * 1024 bytes. The limits are compared as exact numbers, so a changed default has
    // to be changed here too.
    EXPECT_EQ(o.maxUnpackedBytes, 1073741824u);
    EXPECT_EQ(o.maxArchiveEntries, 10000u);
}

TEST(Options, EveryOptionSetsItsField) {
    // The list mixes the two spellings, "--name value" and "--name=value", on purpose. "-1.5" also
    // shows that an argument starting with a dash is taken as a value when the option before it
    // needs one. The FMU comes last here, while other tests put it first.
    const Options o = parse({"--interface-type",
                             "me",
                             "--start-time",
                             "-1.5",
                             "--stop-time=4e1",
                             "--output-interval",
                             "0.25",
                             "--solver",
                             "euler",
                             "--relative-tolerance",
                             "1e-8",
                             "--start-value",
                             "heatCapacity",
                             "4",
                             "--start-value=name",
                             "a b",
                             "--input-file",
                             "in.csv",
                             "--input-interpolation",
                             "step",
                             "--output-file",
                             "out.csv",
                             "--output-variable",
                             "x",
                             "--output-variable",
                             "y",
                             "--plot",
                             "p.svg",
                             "--cross-check",
                             "dir",
                             "--logging-on",
                             "--log-fmi-calls",
                             "--log-file",
                             "fmu.log",
                             "--stop-on-non-finite",
                             "--max-output-points",
                             "1e9",
                             "--max-events",
                             "50",
                             "--max-unpacked-size=5000",
                             "--max-archive-entries",
                             "7",
                             "m.fmu"});
    EXPECT_EQ(o.interfaceType, InterfaceType::ModelExchange);
    EXPECT_EQ(*o.startTime, -1.5);
    // The value came as "4e1": times may be written with an exponent.
    EXPECT_EQ(*o.stopTime, 40.0);
    EXPECT_EQ(*o.outputInterval, 0.25);
    EXPECT_EQ(*o.relativeTolerance, 1e-8);
    EXPECT_EQ(o.solver, Solver::Euler);
    // An ASSERT, because the next lines index both elements and must not run on a shorter list.
    ASSERT_EQ(o.startValues.size(), 2u);
    EXPECT_EQ(o.startValues[0].name, "heatCapacity");
    EXPECT_EQ(o.startValues[0].value, "4");
    // With "--start-value=name" the text after the equals sign is the first of the two values and
    // the next argument is the second. "a b" stays one value, space included.
    EXPECT_EQ(o.startValues[1].name, "name");
    EXPECT_EQ(o.startValues[1].value, "a b");
    EXPECT_EQ(o.inputFile, "in.csv");
    EXPECT_EQ(o.interpolation, Interpolation::Step);
    EXPECT_EQ(o.outputFile, "out.csv");
    // A repeated option adds to the list and keeps the order of the command line; it does not
    // replace the earlier name.
    EXPECT_THAT(o.outputVariables, ElementsAre("x", "y"));
    EXPECT_EQ(o.plotFile, "p.svg");
    EXPECT_EQ(o.crossCheckDir, "dir");
    EXPECT_TRUE(o.loggingOn && o.logFmiCalls && o.stopOnNonFinite);
    EXPECT_EQ(o.logFile, "fmu.log");
    // Limits are whole numbers but may be written with an exponent: "1e9" is accepted as
    // 1000000000, whereas "2.5" is refused in the cases below.
    EXPECT_EQ(o.maxOutputPoints, 1000000000u);
    EXPECT_EQ(o.maxEvents, 50u);
    EXPECT_EQ(o.maxUnpackedBytes, 5000u);
    EXPECT_EQ(o.maxArchiveEntries, 7u);
    EXPECT_EQ(o.fmuPath, "m.fmu");
    EXPECT_EQ(parse({"--interface-type", "cs", "a.fmu"}).interfaceType, InterfaceType::CoSimulation);
    // The long command line above has no --csv-header, so this is the default: quoted. The two
    // lines after it name --output-file because --csv-header is refused without one.
    EXPECT_FALSE(o.plainHeader);
    EXPECT_TRUE(parse({"--output-file", "o.csv", "--csv-header", "plain", "a.fmu"}).plainHeader);
    EXPECT_FALSE(parse({"--output-file", "o.csv", "--csv-header=quoted", "a.fmu"}).plainHeader);
}

TEST(Options, HelpNeedsNoFmuAndDoubleDashEndsOptions) {
    // Without --help a command line that names no FMU is refused with "no FMU given", so help has
    // to be recognised before that check counts.
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    // After "--" an argument is a file name even if it starts with dashes; without it, "--odd.fmu"
    // would be read as an option.
    EXPECT_EQ(parse({"--", "--odd.fmu"}).fmuPath, "--odd.fmu");
}

TEST(Options, OutputFormatIsTheOptionsElseTheFileNames) {
    // An explicit --output-format wins over the file name, in both directions. Otherwise the
    // extension decides, whatever its case ("R.Mat"), and everything else is CSV. A file called
    // just "mat" has no extension and so is CSV as well.
    const struct {
        std::vector<std::string> args;
        OutputFormat format;
    } cases[] = {
        {{"a.fmu"}, OutputFormat::Csv},
        {{"--output-file", "r.csv", "a.fmu"}, OutputFormat::Csv},
        {{"--output-file", "r.mat", "a.fmu"}, OutputFormat::Mat},
        {{"--output-file", "R.Mat", "a.fmu"}, OutputFormat::Mat},
        {{"--output-file", "mat", "a.fmu"}, OutputFormat::Csv},
        {{"--output-file", "r.txt", "--output-format", "mat", "a.fmu"}, OutputFormat::Mat},
        {{"--output-file", "r.mat", "--output-format=csv", "a.fmu"}, OutputFormat::Csv},
    };
    for (const auto& c : cases) EXPECT_EQ(outputFormatOf(parse(c.args)), c.format) << c.args[0] << " " << c.args[1];
}

// One bad command line. The name becomes part of the test's name, so it must be unique and made of
// letters and digits only. The message needs to be just a part of the real one.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes, pointers included.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class OptionsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(OptionsRefused, WithOneLine) {
    try {
        // Only UsageError is caught: returning normally reaches FAIL, and any other exception
        // fails the test as well.
        parseArguments(GetParam().args);
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
        // No line break is allowed anywhere, not even at the end of the message.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

// Some cases depend on the order of their arguments. In CsvHeaderOfAMat, --csv-header comes before
// the --output-file it conflicts with, so such conflicts can be judged only after the whole line
// is read. HugeLimit gives 1e300, which is a whole number but too large for a limit, and it gets
// the same message as a fraction. The lambda at the end turns each name into the test's suffix, as
// in Cases/OptionsRefused.WithOneLine/NoFmu.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefused,
    ::testing::Values(
        Refusal{"NoFmu", {"--logging-on"}, "no FMU given"},
        Refusal{"TwoFmus", {"a.fmu", "b.fmu"}, "more than one FMU given: b.fmu"},
        Refusal{"UnknownOption", {"--fast", "a.fmu"}, "unknown option --fast"},
        Refusal{"MissingValue", {"a.fmu", "--stop-time"}, "--stop-time needs a value"},
        Refusal{"NotANumber", {"--stop-time", "10s", "a.fmu"}, "--stop-time: '10s' is not a finite number"},
        Refusal{"Infinite", {"--start-time", "inf", "a.fmu"}, "'inf' is not a finite number"},
        Refusal{"NaN", {"--stop-time", "nan", "a.fmu"}, "'nan' is not a finite number"},
        Refusal{"ZeroInterval", {"--output-interval", "0", "a.fmu"}, "--output-interval must be positive"},
        Refusal{"NegativeTolerance", {"--relative-tolerance", "-1e-6", "a.fmu"}, "must be positive"},
        Refusal{"StopBeforeStart",
                {"--start-time", "2", "--stop-time", "1", "a.fmu"},
                "--stop-time must be after --start-time"},
        Refusal{"BadInterface", {"--interface-type", "hybrid", "a.fmu"}, "--interface-type must be cs or me"},
        Refusal{"BadSolver", {"--solver", "rk4", "a.fmu"}, "--solver must be cvode or euler"},
        Refusal{"BadInterpolation", {"--input-interpolation", "cubic", "a.fmu"}, "must be linear or step"},
        Refusal{"StartValueWithoutValue", {"a.fmu", "--start-value", "u"}, "--start-value needs two values"},
        Refusal{"EmptyFileName", {"--output-file=", "a.fmu"}, "--output-file needs a non-empty value"},
        Refusal{"BadHeader",
                {"--output-file", "o.csv", "--csv-header", "bare", "a.fmu"},
                "--csv-header must be quoted or plain, not 'bare'"},
        Refusal{"HeaderWithoutOutputFile", {"--csv-header", "plain", "a.fmu"}, "--csv-header needs --output-file"},
        Refusal{"PlainHeaderCrossCheck",
                {"--output-file", "o.csv", "--csv-header", "plain", "--cross-check", "d", "a.fmu"},
                "--csv-header plain cannot be combined with --cross-check"},
        Refusal{"ValueForAFlag", {"--logging-on=yes", "a.fmu"}, "--logging-on takes no value"},
        Refusal{"FractionalLimit",
                {"--max-output-points", "2.5", "a.fmu"},
                "--max-output-points must be a whole number of at least 1, not 2.5"},
        Refusal{"NegativeLimit", {"--max-archive-entries", "-3", "a.fmu"}, "must be a whole number of at least 1"},
        Refusal{"HugeLimit", {"--max-unpacked-size", "1e300", "a.fmu"}, "must be a whole number of at least 1"},
        Refusal{"BadOutputFormat",
                {"--output-format", "hdf5", "--output-file", "r", "a.fmu"},
                "--output-format must be csv or mat, not 'hdf5'"},
        Refusal{"OutputFormatWithoutFile", {"--output-format", "mat", "a.fmu"}, "--output-format needs --output-file"},
        Refusal{"CsvHeaderOfAMat",
                {"--csv-header", "plain", "--output-file", "r.mat", "a.fmu"},
                "--csv-header belongs to a CSV output file, not a .mat file"},
        Refusal{"SweepIntoOneMat",
                {"--sweep", "u", "1,2", "--output-file", "all.MAT", "a.fmu"},
                "--output-file all.MAT: a sweep writes the results of all its runs into one CSV file"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
