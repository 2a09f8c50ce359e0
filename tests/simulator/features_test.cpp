// What users do with a model beyond one run, through the built program:
// info, sweeps on worker processes, checkpoints, comparisons and pictures, on
// simpleThermal.fmu and on the simulator's own test FMUs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "fixtures.h"
#include "fmu_fixture.h"
#include "json_reader.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string shippedInput() { return std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv"; }

// Swaps the file name at the end of FMU_ARCHIVE for simpleThermal_ref.csv, so
// "/b/simpleThermal.fmu" gives "/b/simpleThermal_ref.csv". The archive's path must hold a '/',
// since the cut is made at the last one.
std::string shippedReference() {
    const std::string archive = FMU_ARCHIVE;
    return archive.substr(0, archive.find_last_of('/')) + "/simpleThermal_ref.csv";
}

// std::getline drops the line break, and a final one adds no empty line: "a\nb\n" gives two lines.
// The line counts below rest on this, such as 102 for a header and 101 points.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// GoogleTest makes a new object for each test, so each test starts with its own temporary folder
// and finds no file that another one left there.
class Features : public ::testing::Test {
protected:
    Features() : library_(loadedLibrary(SIMPLETHERMAL_SO)), dir_("features-test-") {}

    // Takes the arguments by value, so putting the program in front leaves the caller's list as it
    // was. Several tests build one list and reuse it.
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string ball() { return testFmu(dir_.path(), "testBall", TEST_BALL_SO); }
    std::string discard() { return testFmu(dir_.path(), "testDiscard", TEST_DISCARD_SO); }
    std::string fatal() { return testFmu(dir_.path(), "testFatal", TEST_FATAL_SO); }
    // Writes a variant of simpleThermal.fmu under the given name into the test's folder. Each edit
    // pairs a text of the original with what takes its place.
    std::string thermal(const std::vector<std::pair<std::string, std::string>>& edits, const std::string& name) {
        writeZip(path(name), simpleThermalEntries(edits));
        return path(name);
    }

    // The kept reference results and the manifest our archives carry.
    static std::string referenceResults() { return readFile(std::string(SOURCE_DIR) + "/model/simpleThermal_out.csv"); }
    static std::string referenceManifest() {
        return readFile(std::string(FMU_STAGE_DIR) + "/extra/org.fmi-standard.fmi-ls-ref/fmi-ls-manifest.xml");
    }
    // simpleThermal.fmu with this manifest and results file; none without a manifest.
    std::string withReferences(const std::string& name, const std::string& manifest, const std::string& results) {
        std::vector<ZipEntry> entries = simpleThermalEntries();
        // An empty manifest leaves out the whole folder, and the results passed with it are then
        // not used.
        if (!manifest.empty()) {
            entries.push_back({"extra/org.fmi-standard.fmi-ls-ref/fmi-ls-manifest.xml", manifest});
            // The results go in under this fixed name whatever the manifest says. A manifest that
            // names another file therefore points at one the archive does not hold, which the
            // tests of check use.
            entries.push_back({"extra/org.fmi-standard.fmi-ls-ref/simpleThermal_out.csv", results});
        }
        writeZip(path(name), entries);
        return path(name);
    }

    // Calls through this library run inside the test process, while run() starts the built
    // program. The test of the state file uses it to look at the program's output from the other
    // side.
    Fmi2Library& library_;

private:
    TempDir dir_;
};

// ---- info ----

TEST_F(Features, HelpListsTheCommandsAndOptions) {
    const ProgramResult r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text : {" info [--format text|json] FMU", " check [--tolerance REL[,ABS]] FMU",
                             "--sweep NAME VALUES", "-j, --jobs N", "--compare REF.csv", "--tolerance REL[,ABS]",
                             "--initial-state-file", "--final-state-file", "--max-events N", "--version", "--quiet"})
        EXPECT_THAT(r.out, HasSubstr(text));
}

// The project's version, the FMI version and the libraries' versions, with or
// without an FMU and other options beside it.
TEST_F(Features, VersionNamesTheSimulatorTheFmiVersionAndTheLibraries) {
    // The first element spells out its type because a range-for over a braced list takes the
    // element type from it; the second can then be bare braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {FMU_ARCHIVE, "--stop-time", "1", "--version"}}) {
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // MatchesRegex has to match the whole output, so the second command line also shows that
        // no run took place beside the version text. PROJECT_VERSION_TEXT becomes part of the
        // pattern, not literal text.
        EXPECT_THAT(r.out,
                    testing::MatchesRegex("fmu-simulator " PROJECT_VERSION_TEXT
                                          "\nimports FMI 2\\.0 and 3\\.0 \\(Model Exchange and Co-Simulation\\)\n"
                                          "built with libzip [0-9]+\\.[0-9]+(\\.[0-9]+)?, pugixml "
                                          "[0-9]+\\.[0-9]+, SUNDIALS [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    }
    // --version takes no value, so giving it one is a command line error.
    EXPECT_EQ(run({"--version=1"}).exitCode, 2);
}

TEST_F(Features, InfoDescribesSimpleThermalAsTextAndAsJson) {
    const ProgramResult text = run({"info", FMU_ARCHIVE});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("model              simpleThermal\n"));
    EXPECT_THAT(text.out, HasSubstr("Co-Simulation (modelIdentifier simpleThermal)\n"));
    EXPECT_THAT(text.out, HasSubstr("  stop time   10 s\n"));
    // The " +" between the columns leaves their widths free, but their order and contents are
    // fixed.
    EXPECT_THAT(text.out, testing::ContainsRegex("\n  u +1 +input +continuous +Real +0.0 +W +Heat flow"));

    const ProgramResult json = run({"info", "--format", "json", FMU_ARCHIVE});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json info = parseJson(json.out);
    EXPECT_EQ(info["modelName"].string, "simpleThermal");
    EXPECT_TRUE(info["modelExchange"]["canSerializeFMUstate"].boolean);
    EXPECT_EQ(info["variables"][0]["name"].string, "u");
}

TEST_F(Features, InfoDescribesTheTestFmus) {
    const ProgramResult b = run({"info", "--format=json", ball()});
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const Json info = parseJson(b.out);
    EXPECT_EQ(info["numberOfEventIndicators"].number, 1);
    // An assertion rather than an expectation, since the next line indexes the second state and
    // must not run on a shorter list.
    ASSERT_EQ(info["continuousStates"].items.size(), 2u);
    EXPECT_EQ(info["continuousStates"][1].string, "v");
    // This missing capability is what makes the program refuse --final-state-file for the ball in
    // a later test.
    EXPECT_FALSE(info["modelExchange"]["canSerializeFMUstate"].boolean);
    EXPECT_TRUE(info["coSimulation"].isNull());
    for (const std::string& fmu : {discard(), fatal()}) {
        const ProgramResult r = run({"info", fmu});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Co-Simulation (modelIdentifier "));
    }
}

TEST_F(Features, InfoTakesNoRunOptions) {
    const ProgramResult r = run({"info", "--stop-time", "1", FMU_ARCHIVE});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("info takes only --format, not --stop-time"));
    // It holds the other way round as well: a run does not take --format, and info knows no format
    // but text and json.
    EXPECT_EQ(run({FMU_ARCHIVE, "--format", "json"}).exitCode, 2);
    EXPECT_EQ(run({"info", "--format", "xml", FMU_ARCHIVE}).exitCode, 2);
}

// ---- sweeps ----

TEST_F(Features, ASweepWritesEveryRunAsASingleRunWouldInOneLongCsv) {
    // "1:4:4" is START:STOP:COUNT and gives 1, 2, 3 and 4. With four runs on three workers at
    // least one worker makes more than one run, and the runs must still come out in the order of
    // their numbers.
    std::vector<std::string> args{FMU_ARCHIVE,     "--input-file",   shippedInput(), "--sweep",
                                  "heatCapacity",  "1:4:4",          "-j",           "3",
                                  "--output-file", path("sweep.csv")};
    // Without gnuplot the sweep is still tested, only its picture is left out.
    const bool plot = gnuplotOnPath();
    if (plot) args.insert(args.end(), {"--plot", path("sweep.png")});
    const ProgramResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("4 runs of heatCapacity on 3 worker processes\n"));
    // The final temperature is 20 + 25.5 / heatCapacity here: 45.5 for 1, 32.75 for 2, 28.5 for 3
    // and 26.375 for 4.
    EXPECT_THAT(r.out, HasSubstr("run 1 (heatCapacity=1): t = 10 s, y = 45.5 degC\nrun 2 (heatCapacity=2): t = 10 s, "
                                 "y = 32.75 degC\nrun 3 (heatCapacity=3): t = 10 s, y = 28.5 degC\n"
                                 "run 4 (heatCapacity=4): t = 10 s, y = 26.375 degC\n"));
    if (plot) {
        EXPECT_EQ(readFile(path("sweep.png")).substr(0, 4), "\x89PNG");
    }

    const std::vector<std::string> sweep = lines(readFile(path("sweep.csv")));
    // One header for the whole file, then 101 rows per run: 0 to 10 s in steps of 0.1 s, both ends
    // included.
    ASSERT_EQ(sweep.size(), 1u + 4 * 101);
    EXPECT_EQ(sweep[0], "\"run\",\"heatCapacity\",\"time\",\"y\"");
    for (int c = 1; c <= 4; ++c) {
        const std::string single = "single" + std::to_string(c) + ".csv";
        ASSERT_EQ(run({FMU_ARCHIVE, "--input-file", shippedInput(), "--start-value", "heatCapacity", std::to_string(c),
                       "--output-file", path(single)})
                      .exitCode,
                  0);
        const std::vector<std::string> rows = lines(readFile(path(single)));
        ASSERT_EQ(rows.size(), 102u);
        // Row 0 of a single file is its header, so counting starts at 1 and lands past the sweep's
        // header too: run 2 starts at line (2 - 1) * 101 + 1 = 102. The run's number and its heat
        // capacity are equal in this sweep, so c fills both leading columns.
        for (size_t row = 1; row < rows.size(); ++row)
            EXPECT_EQ(sweep[(c - 1) * 101 + row], std::to_string(c) + "," + std::to_string(c) + "," + rows[row]);
    }
}

// --output-file DIR/: each run's file is what a single run of its values
// writes, the index names it, and the parent writes no run's rows.
TEST_F(Features, ASweepIntoAFolderWritesEachRunAsASingleRunWouldAndAnIndex) {
    // The slash at the end marks a folder that does not exist yet and that the program has to
    // make; "made" exists before the run and is recognised without one.
    for (const std::string& folder : {path("runs/"), path("made")}) {
        SCOPED_TRACE(folder);
        if (folder.back() != '/') ::mkdir(folder.c_str(), 0700);  // an existing folder needs no slash
        const ProgramResult r = run({FMU_ARCHIVE, "--input-file", shippedInput(), "--sweep", "heatCapacity", "1:4:4",
                                     "-j", "3", "--output-file", folder});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("run 4 (heatCapacity=4): t = 10 s, y = 26.375 degC\n"));
        const std::string dir = folder.back() == '/' ? folder : folder + "/";
        EXPECT_EQ(readFile(dir + "index.csv"),
                  "\"run\",\"heatCapacity\",\"file\",\"status\"\n1,1,run-00001.csv,ok\n2,2,run-00002.csv,ok\n"
                  "3,3,run-00003.csv,ok\n4,4,run-00004.csv,ok\n");
        for (int c = 1; c <= 4; ++c) {
            const std::string single = path("single" + std::to_string(c) + ".csv");
            ASSERT_EQ(run({FMU_ARCHIVE, "--input-file", shippedInput(), "--start-value", "heatCapacity",
                           std::to_string(c), "--output-file", single})
                          .exitCode,
                      0);
            // Compared with == inside EXPECT_TRUE, so that a failure prints the run's number and
            // not two whole files. The fixed "run-0000" works because c has one digit.
            EXPECT_TRUE(readFile(dir + "run-0000" + std::to_string(c) + ".csv") == readFile(single)) << c;
        }
    }
    // The plain header names the index's columns and each file's as a single run's plain header does.
    ASSERT_EQ(
        run({FMU_ARCHIVE, "--sweep", "heatCapacity", "2", "--output-file", path("plain/"), "--csv-header", "plain"})
            .exitCode,
        0);
    EXPECT_EQ(lines(readFile(path("plain/index.csv")))[0], "run,heatCapacity,file,status");
    EXPECT_EQ(lines(readFile(path("plain/run-00001.csv")))[0], "time,y");
    // .mat files, each the one a single run writes; the plot draws the
    // recorded variables alone, as that of the long-form CSV.
    const bool plot = gnuplotOnPath();
    // Makes a two-run sweep and returns its exit code, because ASSERT macros cannot be used in a
    // function that returns a value. A folder has no extension to tell the format by, so it needs
    // --output-format mat; single.mat below gets its format without the option.
    const auto matSweep = [&](const std::string& output, const std::string& picture) {
        std::vector<std::string> args{FMU_ARCHIVE, "--input-file",  shippedInput(), "--sweep", "heatCapacity",
                                      "1,3",       "--output-file", path(output),   "-j",      "2"};
        if (output.back() == '/') args.insert(args.end(), {"--output-format", "mat"});
        if (plot) args.insert(args.end(), {"--plot", path(picture)});
        return run(args).exitCode;
    };
    ASSERT_EQ(matSweep("mat/", "mat.svg"), 0);
    if (plot) {
        // The same sweep as one CSV, made only to have a picture to compare with.
        ASSERT_EQ(matSweep("long.csv", "long.svg"), 0);
        EXPECT_TRUE(readFile(path("mat.svg")) == readFile(path("long.svg")));
    }
    // The values 1 and 3 differ from the run numbers 1 and 2, so this row shows which column is
    // which.
    EXPECT_THAT(readFile(path("mat/index.csv")), HasSubstr("\n2,3,run-00002.mat,ok\n"));
    ASSERT_EQ(run({FMU_ARCHIVE, "--input-file", shippedInput(), "--start-value", "heatCapacity", "3", "--output-file",
                   path("single.mat")})
                  .exitCode,
              0);
    EXPECT_TRUE(readFile(path("mat/run-00002.mat")) == readFile(path("single.mat")));
}

// A run that fails is told in the index, what it recorded is kept, the
// others are made, and the sweep as a whole fails.
TEST_F(Features, ASweepIntoAFolderGoesOnPastAFailedRunAndFailsAtTheEnd) {
    // With a heat flow of 1 and a heat capacity of 0 the derivative is infinite, so the middle run
    // fails at its start. The runs on both sides of it are fine: the last one ends at 20 + 10 / 2
    // = 25.
    const ProgramResult r = run({FMU_ARCHIVE, "--interface-type", "me", "--start-value", "u", "1", "--sweep",
                                 "heatCapacity", "1,0,2", "--output-file", path("runs/"), "-j", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("run 2 (heatCapacity=0): failed: the derivative der(x) is infinite at t = 0 s\n"));
    EXPECT_THAT(r.out, HasSubstr("run 3 (heatCapacity=2): t = 10 s, y = 25 degC\n"));
    EXPECT_THAT(r.err, HasSubstr("error: 1 of 3 runs failed: see "));
    // The failed run keeps its row and its file name, and its message stands quoted in the status
    // column where the others have a bare ok.
    EXPECT_EQ(readFile(path("runs/index.csv")),
              "\"run\",\"heatCapacity\",\"file\",\"status\"\n1,1,run-00001.csv,ok\n"
              "2,0,run-00002.csv,\"failed: the derivative der(x) is infinite at t = 0 s\"\n3,2,run-00003.csv,ok\n");
    // The start point was recorded before the derivative was refused, so the file holds the header
    // and that one row. The run after it has all of its 101 points and the header.
    EXPECT_EQ(lines(readFile(path("runs/run-00002.csv"))), (std::vector<std::string>{"\"time\",\"y\"", "0,20"}));
    EXPECT_EQ(lines(readFile(path("runs/run-00003.csv"))).size(), 102u);
}

// The first name given varies slowest: runs 1 to 3 have a heat capacity of 1 with start
// temperatures of 0, 20 and 40, and runs 4 to 6 have 2 with the same three. Run 5 is therefore 2
// with 20, and ends at 20 + 10 / 2 = 25.
TEST_F(Features, SweepsOfTwoNamesRunEveryCombinationInModelExchange) {
    const ProgramResult r = run({FMU_ARCHIVE, "--interface-type", "me", "--solver", "euler", "--start-value", "u", "1",
                                 "--sweep", "heatCapacity", "1,2", "--sweep", "capacitorInitialTemperature", "0:40:3",
                                 "--output-file", path("sweep.csv"), "-j2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("6 runs of heatCapacity, capacitorInitialTemperature on 2 worker processes"));
    EXPECT_THAT(r.out, HasSubstr("run 5 (heatCapacity=2, capacitorInitialTemperature=20): t = 10 s, y = 25 degC\n"));
    const InputTable table = InputTable::read(path("sweep.csv"));
    // InputTable takes the first column for its time, and here that is the run's number. So
    // time(row) below gives the run, and the value columns count from heatCapacity as 0, which
    // puts the real time at 2 and y at 3.
    EXPECT_EQ(table.timeName(), "run");
    EXPECT_EQ(table.names(), (std::vector<std::string>{"heatCapacity", "capacitorInitialTemperature", "time", "y"}));
    ASSERT_EQ(table.rows(), 6u * 101);
    // The last point of run 6, whose parameters are the last value of each sweep.
    const size_t last = 6 * 101 - 1;
    EXPECT_EQ(table.time(last), 6);
    EXPECT_EQ(table.value(last, 0), 2);
    EXPECT_EQ(table.value(last, 1), 40);
    EXPECT_NEAR(table.value(last, 3), 45, 1e-9);  // 40 + 10 J over 2 J/K
}

TEST_F(Features, ASweepRunsTheBouncingBallAndColoursManyRuns) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    // A range of twenty values of e, more runs than a legend could list in a readable way.
    const ProgramResult r =
        run({ball(), "--sweep", "e", "0.5:0.9:20", "--output-file", path("balls.csv"), "--plot", path("balls.svg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("run 20 (e=0.9): t = 3 s, h = "));
    // Twenty runs: coloured by e with a colour bar rather than twenty legend entries.
    EXPECT_THAT(readFile(path("balls.svg")), HasSubstr(">e<"));
    // A legend entry would name its run by value, and the first would be e=0.5. The title of the
    // colour bar, matched above as a whole text element, is just e.
    EXPECT_THAT(readFile(path("balls.svg")), Not(HasSubstr("e=0.5")));
    EXPECT_EQ(InputTable::read(path("balls.csv")).names()[0], "e");
}

TEST_F(Features, ASweepThatCannotRunSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a command line that cannot be used, 1 for one that was accepted but failed
        // when carried out, as with a folder that cannot be written or a run that breaks off.
        int exitCode;
        const char* message;
    };
    // r.csv is never written, so that case also shows that the combination is refused before the
    // file is looked for. In the last case there is no output folder, and so the failed run's own
    // message is the error, not a count of failures that points to an index.
    for (const Case& c : std::vector<Case>{
             {{"--sweep", "nothing", "1,2"}, 2, "--sweep: the model has no variable named 'nothing'"},
             {{"--sweep", "y", "1,2"}, 2, "--sweep: 'y' cannot be set"},
             {{"--sweep", "heatCapacity", "1,2", "--start-value", "heatCapacity", "3"},
              2,
              "--sweep and --start-value both set heatCapacity"},
             {{"--sweep", "heatCapacity", "1,2", "--compare", "r.csv"}, 2, "--sweep cannot be combined with --compare"},
             {{"--sweep", "heatCapacity", "1:2"}, 2, "is not START:STOP:COUNT"},
             {{"--sweep", "heatCapacity", "1,2", "-j", "0"}, 2, "-j must be a whole number of at least 1"},
             {{"-j", "4"}, 2, "-j needs --sweep"},
             {{"--output-file", "runs/"}, 2, "--output-file runs/: a folder takes the runs of a sweep, one file each"},
             {{"--sweep", "heatCapacity", "1,2", "--output-file", "no/such/folder/"},
              1,
              "cannot write no/such/folder/"},
             // CVODE cannot integrate the infinite derivative of a heat capacity of 0.
             {{"--interface-type", "me", "--start-value", "u", "1", "--sweep", "heatCapacity", "1,0,2"},
              1,
              "error: run 2 (heatCapacity=0): the derivative der(x) is infinite at t = 0 s"},
         }) {
        std::vector<std::string> args{FMU_ARCHIVE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// ---- checkpoints ----

struct Mode {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    // The value also chooses the kind of check: up to 1e-12 the rows must be equal as text at the
    // interval 0.125, above it they are compared within this bound at both intervals.
    double relative;  // how far the continued run may differ where the grids round differently
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Mode.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// Adds the parameter to the fixture, so the test body below has run() and path() and is run once
// for each Mode.
class Checkpoint : public Features, public ::testing::WithParamInterface<Mode> {};

// 0 -> 5 s, then 5 -> 10 s from the state file, against 0 -> 10 s in one run.
TEST_P(Checkpoint, ContinuingFromTheStateFileEqualsOneRun) {
    const Mode& mode = GetParam();
    // 0.125 is a power of two and exact in binary, so points counted from 0 and from 5 are the
    // same doubles. 0.1 is not exact, and the two grids can differ in the last digits.
    for (const char* interval : {"0.125", "0.1"}) {
        SCOPED_TRACE(interval);
        std::vector<std::string> common{FMU_ARCHIVE, "--input-file", shippedInput(), "--output-interval", interval};
        common.insert(common.end(), mode.args.begin(), mode.args.end());
        // Adds to a copy of the common arguments, so the three runs differ only in what each call
        // passes.
        const auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> args = common;
            args.insert(args.end(), more.begin(), more.end());
            return run(args);
        };
        ASSERT_EQ(with({"--output-file", path("whole.csv")}).exitCode, 0);
        const ProgramResult first =
            with({"--stop-time", "5", "--final-state-file", path("state"), "--output-file", path("first.csv")});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        // The size is fixed by the test, so a change in what the FMU serializes shows up here.
        EXPECT_THAT(first.out, HasSubstr("state at t = 5 s: " + path("state") + " (72 bytes)\n"));
        // No --start-time is given: the run takes its start from the time held in the state, and
        // the next check looks for it.
        const ProgramResult second = with({"--initial-state-file", path("state"), "--output-file", path("second.csv")});
        ASSERT_EQ(second.exitCode, 0) << second.err;
        EXPECT_THAT(second.out, HasSubstr("from 5 to 10 s"));

        const std::vector<std::string> whole = lines(readFile(path("whole.csv")));
        const std::vector<std::string> rest = lines(readFile(path("second.csv")));
        // The number of rows before 5 s. At 0.125 the whole run has 82 lines and the rest 42, so
        // row 0 of the rest belongs to row 40 of the whole. Were the rest longer, this unsigned
        // difference would wrap, but the assertion on the next line ends the test before it is
        // used.
        const size_t offset = whole.size() - rest.size();
        // whole.size() - 2 leaves out the header and the start point and so counts the steps; half
        // of them come after 5 s, and the point at 5 s and the header are added again. At 0.1:
        // (102 - 2) / 2 + 2 = 52.
        ASSERT_EQ(rest.size(), (whole.size() - 2) / 2 + 2);  // from 5 s on, with the header
        const InputTable all = InputTable::read(path("whole.csv"));
        const InputTable continued = InputTable::read(path("second.csv"));
        for (size_t row = 0; row < continued.rows(); ++row) {
            const size_t same = row + offset;
            // The lines carry the header that the tables have already taken off, hence the + 1 on
            // both sides below. CVODE never takes this branch, as its bound of 1e-5 is above
            // 1e-12.
            if (std::string(interval) == "0.125" && mode.relative <= 1e-12) {
                EXPECT_EQ(rest[row + 1], whole[same + 1]) << "bit for bit where the grids coincide";
                continue;
            }
            EXPECT_NEAR(continued.time(row), all.time(same), 1e-12 * all.time(same));
            // The bound scales with the value of the whole run, so it works only while that value
            // is above 0.
            EXPECT_NEAR(continued.value(row, 0), all.value(same, 0), mode.relative * all.value(same, 0))
                << "at t = " << continued.time(row);
        }
    }
}

// The last argument turns each Mode's name into the test's suffix, as in
// Modes/Checkpoint.ContinuingFromTheStateFileEqualsOneRun/CoSimulation.
INSTANTIATE_TEST_SUITE_P(
    Modes, Checkpoint,
    ::testing::Values(Mode{"CoSimulation", {}, 1e-12},
                      Mode{"ModelExchangeEuler", {"--interface-type", "me", "--solver", "euler"}, 1e-12},
                      // Each CVODE run lies within a few times its relative tolerance
                      // of 1e-6 from the exact solution (2e-6 apart, measured).
                      Mode{"ModelExchangeCvode", {"--interface-type", "me"}, 1e-5}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the file's bytes into a new instance, serializes them again and compares. An equal size
// and equal bytes leave no room for anything the program might have added of its own.
TEST_F(Features, TheStateFileHoldsWhatSerializeGaveAndNothingElse) {
    const ProgramResult r = run({FMU_ARCHIVE, "--input-file", shippedInput(), "--stop-time", "5", "--final-state-file",
                                 path("state"), "--output-file", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = readFile(path("state"));

    // The library itself takes the bytes back and holds the run's time and temperature.
    LogRecorder log;
    // The instance may use the callbacks and the log until it is freed, so both have to stay in
    // scope until the end of the test.
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    // The GUID must be the library's own for the instance to be made, and the type matches the
    // co-simulation run that wrote the file.
    fmi2Component c =
        library_.fmi2Instantiate("check", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(library_.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(library_.fmi2ExitInitializationMode(c), fmi2OK);
    fmi2FMUstate state = nullptr;
    // This makes a state object of its own and leaves the instance unchanged; the instance takes
    // on the time and temperature only with fmi2SetFMUstate below.
    ASSERT_EQ(library_.fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), &state), fmi2OK);
    size_t size = 0;
    // The size has to be asked for first, because the caller provides the buffer for
    // fmi2SerializeFMUstate.
    ASSERT_EQ(library_.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
    EXPECT_EQ(size, bytes.size());
    std::string again(size, '\0');
    ASSERT_EQ(library_.fmi2SerializeFMUstate(c, state, again.data(), size), fmi2OK);
    EXPECT_EQ(again, bytes);
    ASSERT_EQ(library_.fmi2SetFMUstate(c, state), fmi2OK);
    // Reference 0 gives the time and 2 the temperature, in the order in which values is filled.
    const fmi2ValueReference refs[] = {0, 2};
    double values[2] = {};
    ASSERT_EQ(library_.fmi2GetReal(c, refs, 2, values), fmi2OK);
    EXPECT_EQ(values[0], 5.0);
    const InputTable out = InputTable::read(path("out.csv"));
    // Compared for equality, with no tolerance: the last CSV row must give back the very double
    // that the state holds.
    EXPECT_EQ(values[1], out.value(out.rows() - 1, 0));
    // The state goes before the instance, since freeing it needs the instance.
    library_.fmi2FreeFMUstate(c, &state);
    library_.fmi2FreeInstance(c);
}

TEST_F(Features, StateFilesThatCannotBeUsedGiveClearErrors) {
    ASSERT_EQ(run({FMU_ARCHIVE, "--stop-time", "5", "--final-state-file", path("good")}).exitCode, 0);
    const std::string good = readFile(path("good"));
    // The length at the front of the state still tells the full size, which is now 20 bytes more
    // than the file holds. That is what the FMU complains of.
    writeFile(path("truncated"), good.substr(0, good.size() - 20));
    // Another FMU's state in the same frame: other lengths, the same signature at the end.
    std::string other(8 + 3 * 8 + 8, '\0');
    // 8 bytes of length, three times 8 of content and 8 of signature make 40, which is also the
    // length written at the front. The frame is consistent in itself, so fmi2DeSerializeFMUstate
    // accepts it and only fmi2SetFMUstate finds that the length is not this FMU's.
    const int64_t length = static_cast<int64_t>(other.size());
    std::memcpy(other.data(), &length, 8);
    std::memcpy(other.data() + other.size() - 8, good.data() + good.size() - 8, 8);
    writeFile(path("other"), other);
    writeFile(path("text"), "not a state at all, just some text\n");

    struct Case {
        std::string file;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {path("missing"), "error: cannot read the state file " + path("missing") + ": No such file or directory"},
             {path("truncated"),
              "error: the FMU refuses the state in " + path("truncated") +
                  ": fmi2DeSerializeFMUstate returned fmi2Error: fmi2DeSerializeFMUstate: the length "
                  "of data to be deserialized is larger with the given size."},
             {path("other"), "error: the FMU refuses the state in " + path("other") +
                                 ": fmi2SetFMUstate returned fmi2Error: fmi2SetFMUstate: The given FMUState data "
                                 "length is not compatible with the FMU."},
             {path("text"), "error: the FMU refuses the state in " + path("text") + ": fmi2DeSerializeFMUstate"},
         }) {
        // An empty text stands for leaving the option out. The errors must be the same when the
        // user sets a start time, so the file is read and tried in both cases.
        for (const char* start : {"", "0"}) {
            std::vector<std::string> args{FMU_ARCHIVE, "--initial-state-file", c.file};
            if (*start) args.insert(args.end(), {"--start-time", start});
            const ProgramResult r = run(args);
            EXPECT_EQ(r.exitCode, 1) << c.file;
            EXPECT_THAT(r.err, HasSubstr(c.message));
        }
    }

    // A state at the stop time has nothing left to run.
    ASSERT_EQ(run({FMU_ARCHIVE, "--final-state-file", path("end")}).exitCode, 0);
    const ProgramResult done = run({FMU_ARCHIVE, "--initial-state-file", path("end")});
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_THAT(done.err, HasSubstr("holds t = 10 s, which is not before the stop time 10 s"));
    // The same file is usable once the stop time lies after its 10 s.
    EXPECT_EQ(run({FMU_ARCHIVE, "--initial-state-file", path("end"), "--stop-time", "12"}).exitCode, 0);
}

TEST_F(Features, AnFmuThatCannotSerializeItsStateIsRefusedBeforeItRuns) {
    const ProgramResult b = run({ball(), "--final-state-file", path("state")});
    EXPECT_EQ(b.exitCode, 1);
    EXPECT_THAT(b.err, HasSubstr("--final-state-file: the FMU cannot serialize its state: its <ModelExchange> does not "
                                 "declare canGetAndSetFMUstate=\"true\""));
    // Refused before the run also means that no state file is left behind.
    EXPECT_FALSE(fileExists(path("state")));
    // The edit takes in the attributes before canSerializeFMUstate because <ModelExchange>
    // declares that one too, while canRunAsynchronuously belongs to <CoSimulation> alone. The line
    // breaks and indents must match those of the model description.
    const std::string unable =
        thermal({{"canRunAsynchronuously=\"false\"\n    canBeInstantiatedOnlyOncePerProcess=\"false\"\n    "
                  "canNotUseMemoryManagementFunctions=\"false\"\n    canGetAndSetFMUstate=\"true\"\n    "
                  "canSerializeFMUstate=\"true\"",
                  "canRunAsynchronuously=\"false\"\n    canBeInstantiatedOnlyOncePerProcess=\"false\"\n    "
                  "canNotUseMemoryManagementFunctions=\"false\"\n    canGetAndSetFMUstate=\"true\"\n    "
                  "canSerializeFMUstate=\"false\""}},
                "unable.fmu");
    // This is no state at all, yet the message is about the missing capability: that is checked
    // before the content of the file matters.
    writeFile(path("state"), "x");
    const ProgramResult t = run({unable, "--initial-state-file", path("state")});
    EXPECT_EQ(t.exitCode, 1);
    EXPECT_THAT(t.err, HasSubstr("--initial-state-file: the FMU cannot serialize its state: its <CoSimulation> does "
                                 "not declare canSerializeFMUstate=\"true\""));
}

// ---- comparisons ----

TEST_F(Features, OurReferencePassesAndAMovedValueFailsNamingItsTime) {
    if (!fileExists(shippedReference())) GTEST_SKIP() << "the build made no cross-check files";
    const ProgramResult pass = run({FMU_ARCHIVE, "--input-file", shippedInput(), "--compare", shippedReference()});
    ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
    EXPECT_THAT(pass.out, testing::ContainsRegex("\ny: largest deviation [^\n]*: within the tolerance\n"));

    std::vector<std::string> rows = lines(readFile(shippedReference()));
    ASSERT_EQ(rows[31].rfind("3,", 0), 0u);
    rows[31] = "3,50.5";  // 40 in truth
    std::string moved;
    for (const std::string& row : rows) moved += row + "\n";
    writeFile(path("moved.csv"), moved);
    const ProgramResult fail = run({FMU_ARCHIVE, "--input-file", shippedInput(), "--compare", path("moved.csv")});
    EXPECT_EQ(fail.exitCode, 1);
    // The deviation is |40 - 50.5| = 10.5, and only the one changed point is out.
    EXPECT_THAT(fail.out, HasSubstr("y: worst deviation 10.5 at t = 3 s (40 against 50.5, "));
    EXPECT_THAT(fail.out, HasSubstr("outside the tolerance at 1 of 101 points\n"));
    EXPECT_THAT(fail.out, HasSubstr(": outside the tolerance (relative 1e-06, absolute 1e-09)\n"));
    // A tolerance wide enough takes it.
    EXPECT_EQ(run({FMU_ARCHIVE, "--input-file", shippedInput(), "--compare", path("moved.csv"), "--tolerance", "0.5"})
                  .exitCode,
              0);
}

// The results file and the cross-check reference hold the doubles that were
// computed: a run compared with either at a tolerance of 0 passes, also where
// %.16g would have given other doubles back.
TEST_F(Features, ARunMatchesItsOwnResultsAndCrossCheckFilesAtToleranceZero) {
    for (const char* interface : {"cs", "me"}) {
        SCOPED_TRACE(interface);
        // A heat capacity of 3 and an interval of 0.03 give values with no short decimal form,
        // which the test needs: round numbers would pass with fewer digits too.
        const std::vector<std::string> experiment = {
            FMU_ARCHIVE,     "--interface-type", interface, "--input-file",      shippedInput(),
            "--start-value", "heatCapacity",     "3",       "--output-interval", "0.03"};
        std::vector<std::string> first = experiment;
        // path("") gives the test's folder with a slash at the end, and the cross-check files are
        // written into it.
        for (const std::string& arg :
             {std::string("--output-file"), path("own.csv"), std::string("--cross-check"), path("")})
            first.push_back(arg);
        const ProgramResult written = run(first);
        ASSERT_EQ(written.exitCode, 0) << written.err;

        const InputTable own = InputTable::read(path("own.csv"));
        size_t inexact = 0;  // values that %.16g does not give back
        for (size_t row = 0; row < own.rows(); ++row) {
            // Looks at both the time and the value of a row. 17 significant digits are enough to
            // give any double back, 16 are not always, and strtod shows for which values they
            // fail.
            for (double value : {own.time(row), own.value(row, 0)}) {
                char text[32];
                std::snprintf(text, sizeof text, "%.16g", value);
                if (std::strtod(text, nullptr) != value) ++inexact;
            }
        }
        // Makes sure that the experiment is a real test: if nearly all values survived 16 digits,
        // the comparison at tolerance 0 would prove little.
        EXPECT_GT(inexact, own.rows() / 4);

        const std::string reference = path("simpleThermal_ref.csv");
        EXPECT_EQ(readFile(reference), readFile(path("own.csv")));
        for (const std::string& file : {path("own.csv"), reference}) {
            std::vector<std::string> again = experiment;
            for (const std::string& arg :
                 {std::string("--compare"), file, std::string("--tolerance"), std::string("0,0")})
                again.push_back(arg);
            const ProgramResult same = run(again);
            EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
            // When no point deviates, the first one is named as the largest deviation.
            EXPECT_THAT(same.out, HasSubstr("y: largest deviation 0 at t = 0 s"));
        }
    }
}

TEST_F(Features, AReferenceTheRunCannotMeetIsAClearError) {
    writeFile(path("lacking.csv"), "\"time\",\"y\",\"T\"\n0,20,1\n");
    const ProgramResult lacking = run({FMU_ARCHIVE, "--compare", path("lacking.csv")});
    EXPECT_EQ(lacking.exitCode, 1);
    EXPECT_THAT(lacking.err, HasSubstr("error: " + path("lacking.csv") + ": the model has no variable named 'T'"));
    EXPECT_EQ(lacking.out, "");  // refused before the run

    // A variable that is not an output is recorded for the comparison.
    writeFile(path("state.csv"), "\"time\",\"x\"\n0,20\n10,20\n");
    // Without an input file the heat flow keeps its start value of 0 and the temperature stays at
    // 20, so a reference of two points is enough to match.
    const ProgramResult local = run({FMU_ARCHIVE, "--compare", path("state.csv")});
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_THAT(local.out, HasSubstr("x: largest deviation 0 at t = 0 s"));

    // The last time lies 1 s after the end of the run, where there is nothing to compare with.
    writeFile(path("later.csv"), "\"time\",\"y\"\n0,20\n11,20\n");
    const ProgramResult later = run({FMU_ARCHIVE, "--compare", path("later.csv")});
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_THAT(later.err, HasSubstr("the reference time 11 lies outside the run, from 0 to 10"));
    // --tolerance means nothing to a run without --compare and is refused as a command line error.
    EXPECT_EQ(run({FMU_ARCHIVE, "--tolerance", "1e-3"}).exitCode, 2);
}

TEST_F(Features, TheBallMatchesItsOwnResultsEventsIncluded) {
    ASSERT_EQ(run({ball(), "--output-file", path("ball.csv")}).exitCode, 0);
    const ProgramResult same = run({ball(), "--compare", path("ball.csv")});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    for (const char* name : {"h: ", "v: ", "lastImpact: ", "impacts: "}) EXPECT_THAT(same.out, HasSubstr(name));
    // Another value of e changes the bounces, which shows that the comparison above did not pass
    // merely because it accepts anything.
    const ProgramResult other = run({ball(), "--start-value", "e", "0.6", "--compare", path("ball.csv")});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_THAT(other.out, HasSubstr("h: worst deviation"));
}

// ---- check ----

// Our archives pass; a tampered reference fails naming the variable and its
// worst point; a looser --tolerance lets it pass.
TEST_F(Features, CheckRunsOurArchivesAsTheirReferencesWereMadeAndNamesATamperedVariable) {
    std::vector<std::string> archives{FMU_ARCHIVE};
#ifdef SIMPLETHERMAL3_ARCHIVE
    // Present only in builds that define it; the checks below expect the same texts for both
    // archives.
    archives.push_back(SIMPLETHERMAL3_ARCHIVE);
#endif
    for (const std::string& archive : archives) {
        const ProgramResult r = run({"check", archive});
        EXPECT_EQ(r.exitCode, 0) << archive << r.err;
        EXPECT_THAT(r.out, HasSubstr("simpleThermal: co-simulation from 0 to 10 s, output interval 0.1 s, against "
                                     "extra/org.fmi-standard.fmi-ls-ref/simpleThermal_out.csv\n"));
        EXPECT_THAT(r.out, HasSubstr("comparison with extra/org.fmi-standard.fmi-ls-ref/simpleThermal_out.csv: within "
                                     "the tolerance (relative 1e-06, absolute 1e-09)\n"));
    }
    std::string tampered = referenceResults();
    // The line breaks on both sides tie the search to the whole row at 5 s, so it cannot hit the
    // end of another number. Both texts are 6 characters long. Without such a row replace()
    // throws, and the test fails rather than checking an unchanged file.
    tampered.replace(tampered.find("\n5,20\n"), 6, "\n5,21\n");
    const std::string fmu = withReferences("tampered.fmu", referenceManifest(), tampered);
    const ProgramResult r = run({"check", fmu});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The allowance is relative times reference plus absolute: 1e-6 * 21 + 1e-9 = 2.1001e-05.
    EXPECT_THAT(r.out, HasSubstr("y: worst deviation 1 at t = 5 s (20 against 21, allowed 2.1001e-05): outside the "
                                 "tolerance at 1 of 101 points\n"));
    // With 0.1 the allowance at 5 s is at least 0.1 * 21 = 2.1, more than the deviation of 1.
    EXPECT_EQ(run({"check", "--tolerance", "0.1", fmu}).exitCode, 0);
}

// What check cannot use ends it before anything runs: without references,
// or with a manifest that names nothing, as a command line it cannot use;
// a named file or column that is not there as an error naming it.
TEST_F(Features, CheckRefusesReferencesItCannotCompareBeforeItRuns) {
    const std::string manifest = referenceManifest();
    // Gives a copy of the manifest that names another source; the original stays as it is for the
    // other cases.
    const auto naming = [&](const std::string& source) {
        std::string text = manifest;
        const std::string kept = "source=\"simpleThermal_out.csv\"";
        return text.replace(text.find(kept), kept.size(), "source=\"" + source + "\"");
    };
    std::string noResult = manifest;
    // 13 is the length of role="result" with its quotes. Under another role the entry is no longer
    // a result, and so the manifest names none.
    noResult.replace(noResult.find("role=\"result\""), 13, "role=\"other\"");
    struct Case {
        // Also the name of the case's archive, so it must differ from case to case and be fit for
        // a file name.
        const char* name;
        std::string manifest;  // empty: no folder at all
        std::string results;
        std::vector<std::string> options;
        int exitCode;
        std::string message;
    };
    // In "outside" the named file does exist in the archive, but the path leads out of the
    // reference folder, and that alone is refused. In "unknown column" the file is found and read,
    // and its column z is what the model lacks.
    for (const Case& c : std::vector<Case>{
             {"none",
              "",
              "",
              {},
              2,
              "the FMU carries no reference results: it has no extra/org.fmi-standard.fmi-ls-ref/"},
             {"nothing named", noResult, referenceResults(), {}, 2, "fmi-ls-manifest.xml names no result"},
             {"missing file",
              naming("other_out.csv"),
              referenceResults(),
              {},
              1,
              "fmi-ls-manifest.xml names other_out.csv, which the FMU does not hold"},
             {"outside", naming("../modelDescription.xml"), referenceResults(), {}, 1, "which is no file inside"},
             {"unknown column",
              manifest,
              "time,y,z\n0,20,1\n10,20,1\n",
              {},
              1,
              "extra/org.fmi-standard.fmi-ls-ref/simpleThermal_out.csv: the model has no variable named 'z'"},
             {"run option", manifest, referenceResults(), {"--stop-time", "1"}, 2, "check takes only --tolerance"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(withReferences(std::string(c.name) + ".fmu", c.manifest, c.results));
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // A run that takes place prints this text in its first report, as the test above shows, so
        // its absence means that check stopped earlier.
        EXPECT_THAT(r.out, Not(HasSubstr("co-simulation from")));
    }
}

// ---- pictures ----

TEST_F(Features, ThePictureShowsInputsAboveOutputsWithUnits) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    ASSERT_EQ(run({FMU_ARCHIVE, "--input-file", shippedInput(), "--plot", path("run.svg")}).exitCode, 0);
    const std::string svg = readFile(path("run.svg"));
    for (const char* text : {"u [W]", "y [degC]", "time [s]", "simpleThermal: co-simulation"})
        EXPECT_THAT(svg, HasSubstr(text)) << text;
    // The text positions in the SVG follow the order of drawing, so the input's label coming first
    // means that its panel is the upper one.
    EXPECT_LT(svg.find("u [W]"), svg.find("y [degC]"));  // drawn from the top
    // Without an input file there is no panel for u, only the output is drawn.
    ASSERT_EQ(run({FMU_ARCHIVE, "--plot", path("alone.svg")}).exitCode, 0);
    EXPECT_THAT(readFile(path("alone.svg")), Not(HasSubstr("u [W]")));
}

}  // namespace
