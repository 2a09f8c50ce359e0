// The simulator on FMI 3.0 FMUs: testStrict3, which refuses every call its
// state machine forbids, in every way of running it; testTypes3's types; what
// is refused, and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archive.h"
#include "failure.h"
#include "fixtures.h"
#include "input.h"
#include "model_description.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own temporary folder, where the helpers build FMUs and the runs leave their
// files. A second run overwrites the captured output files, but an earlier ProgramResult already
// holds their text.
class Fmi3Import : public ::testing::Test {
protected:
    Fmi3Import() : dir_("fmi3-import-test-") {}

    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    // The archive's name does not depend on the edits, so a later call replaces the FMU written by
    // an earlier one in the same test.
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
            // The comparison is exact, so t must be a time that the results file gives back to the
            // last bit, such as 0.25 or 1. Rows that share a time, as on both sides of an event,
            // are all returned in file order.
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
    // The events set below, at 0.25 and 0.45, fall between these rows, so neither coincides with a
    // row of the input.
    writeFile(path("in.csv"), "time,u,d\n0,0,0\n0.3,1,0\n0.6,1,1\n1,1,1\n");
    const std::vector<std::vector<std::string>> ways = {
        {},
        {"--interface-type", "me"},
        {"--interface-type", "me", "--solver", "euler"},
    };
    // The second round uses an FMU that refuses fmi3CompletedIntegratorStep, so calling it
    // regardless of the description would put fmi3Error in the log.
    for (bool completedStepNeeded : {true, false}) {
        const std::string fmu = completedStepNeeded ? strict() : strict(strict3WithoutCompletedIntegratorStep());
        for (const std::vector<std::string>& way : ways) {
            std::vector<std::string> args = {fmu,           "--input-file",  path("in.csv"),  "--start-value",
                                             "timeEventAt", "0.25",          "--start-value", "stepEventAt",
                                             "0.45",        "--output-file", path("out.csv"), "--log-fmi-calls"};
            args.insert(args.end(), way.begin(), way.end());
            const ProgramResult r = run(args);
            const std::string what = (way.empty() ? "cs" : way.back()) + (completedStepNeeded ? "" : ", unneeded");
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
            EXPECT_THAT(r.err, Not(HasSubstr("fmi3Error"))) << what;
            // The token is left unclosed so that it matches both "{test-strict3}" and
            // "{test-strict3-unneeded}". With no --interface-type, the run has to choose
            // co-simulation.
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
                // Where the completed-step call is not allowed, fmi3UpdateDiscreteStates is the
                // sign in the log that events were handled.
                EXPECT_THAT(r.err, HasSubstr(completedStepNeeded ? "fmi3CompletedIntegratorStep(fmi3True"
                                                                 : "fmi3UpdateDiscreteStates("))
                    << what;
            }
        }
    }
}

// A stop the FMU asks for counts as success, so the exit code stays 0. The opening parenthesis
// matters: "(terminateSimulation)" does not match co-simulation's "(fmi3DoStep set
// terminateSimulation)", so the second check accepts only the Model Exchange wording.
TEST_F(Fmi3Import, TerminateSimulationEndsTheRunCleanlyWithItsTime) {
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
    // For each interface, whole runs from start to end, first stops at 0.5 and saves its state,
    // and rest starts from that file, so first must finish before rest.
    for (const char* interface : {"cs", "me"}) {
        // 0.125 has an exact binary form, so 0.5 is four intervals and 1 is eight without
        // rounding, and the exact search for rows at 1 can succeed in both files.
        const std::vector<std::string> common = {strict(), "--interface-type",  interface, "--start-value", "u",
                                                 "1",      "--output-interval", "0.125"};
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
        const std::vector<std::vector<double>> a = rowsAt("whole.csv", 1), b = rowsAt("rest.csv", 1);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        // The last row at t = 1 is compared, so any event there has been handled. Co-simulation
        // must agree exactly (tolerance 0); Model Exchange, where the simulator's own solver
        // integrates, may differ by 1e-5. Indexing b by a's length relies on both runs writing the
        // same columns.
        for (size_t i = 0; i < a.back().size(); ++i)
            EXPECT_NEAR(a.back()[i], b.back()[i], std::string(interface) == "cs" ? 0 : 1e-5) << interface;
    }
}

// Each type a column of numbers holds exactly goes in as a start value and
// comes out of the FMU (out = in + parameter) to the last digit.
TEST_F(Fmi3Import, StartValuesOfEveryNumericTypeComeBackExactly) {
    // One side of each sum is set here, and the other keeps the start value of the description.
    // Several values lie near the edge of their type: 65534 is one below the largest UInt16, and
    // -2147483647 one above the smallest Int32.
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
    // The expected row is time 0 followed by the outputs in the order of their options. For Int8,
    // -129 + 256 gives the 127; 4294967295 is 2^32 - 1, which does not fit a signed 32-bit number;
    // false with a true parameter comes out as 1. The newline at each end rules out further
    // columns.
    const std::string csv = readFile(path("types.csv"));
    // 0.1f + 0f: the float's own value, which reads back as that float; -128 + -1 wraps in the FMU.
    EXPECT_THAT(csv, HasSubstr("\n0,0.10000000149011612,127,65534,4294967295,-2147483647,1\n"));
}

// With call logging on, the absence of fmi3Instantiate from stderr is the evidence that the
// refusal came before the FMU was used.
TEST_F(Fmi3Import, WhatItDoesNotRunIsRefusedBeforeAnythingIsLoaded) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> args;
        const char* message;
    };
    // Replacing the opening tag by itself plus a Clock element makes the clock the first variable,
    // whatever follows the tag.
    const std::string outputs = "<ModelVariables>";
    // The scheduled case turns the ModelExchange element into ScheduledExecution and deletes
    // CoSimulation, so neither interface the simulator runs is left. These texts must match the
    // XML down to its line breaks and spaces, or testFmu throws.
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
        {"int64", {}, {"--output-variable", "sizedOut"}, "'sizedOut' is an Int64 array"},
    };
    for (const Case& c : cases) {
        // The int64 case needs testTypes3 unedited, as its refusal comes from the requested output
        // variable and not from the description. Wrapping the name in std::string makes this
        // compare text, not pointers.
        std::vector<std::string> args = {std::string(c.name) == "int64" ? types() : strict(c.edits), "--log-fmi-calls"};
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
    // The braced list can be looped over only if its elements have one type, which is why the
    // strings and even the empty vector are spelled out.
    for (const auto& [two, three, extra] :
         {std::tuple{std::string(FMU_ARCHIVE), std::string(SIMPLETHERMAL3_ARCHIVE),
                     std::vector<std::string>{"--input-file", input}},
          std::tuple{std::string(TEST_EVENTS_ARCHIVE), std::string(TEST_EVENTS3_ARCHIVE),
                     std::vector<std::string>{}}}) {
        for (const std::vector<std::string>& way : ways) {
            std::vector<std::string> a = {two, "--output-file", path("two.csv")};
            std::vector<std::string> b = {three, "--output-file", path("three.csv")};
            // Looping over pointers extends the two vectors themselves and not copies, so the
            // command lines differ only in the FMU and the output file.
            for (auto* args : {&a, &b}) {
                args->insert(args->end(), extra.begin(), extra.end());
                args->insert(args->end(), way.begin(), way.end());
            }
            ASSERT_EQ(run(a).exitCode, 0) << two;
            const ProgramResult r = run(b);
            ASSERT_EQ(r.exitCode, 0) << three << ": " << r.err;
            // Comparing the raw text also covers the header, the number of rows and the way
            // numbers are printed.
            EXPECT_EQ(readFile(path("three.csv")), readFile(path("two.csv"))) << three;
        }
    }
}
#endif

// The reader keeps its limits whatever the file says: no array beyond them,
// however its size is given, and nothing else that would make one wrongly.
TEST(Fmi3Description, RefusesSizesAndReferencesItCannotUse) {
    const std::string text = readFile(std::string(TEST_FMUS_DIR) + "/testTypes3.xml");
    // The unedited description has to parse first: this shows that each refusal below comes from
    // its edit.
    const ModelDescription model = parseModelDescription(text, "md");
    EXPECT_EQ(model.majorVersion, 3);
    EXPECT_EQ(model.guid, "{test-types3}");
    // sized takes its dimension from the structural parameter with valueReference 600, whose start
    // is 2.
    EXPECT_EQ(model.find("sized")->size, 2u);
    EXPECT_EQ(model.find("vector")->size, 3u);
    EXPECT_EQ(model.find("enumerationIn")->type, VariableType::Int64);
    EXPECT_EQ(model.find("int8In")->variability, "discrete");
    EXPECT_EQ(effectiveInitial(*model.find("int8In"), 3), "exact");
    EXPECT_EQ(model.stateCount(), 1u);
    // The limit of 16777216 values is 2^24 and holds for the product of the dimensions: 4096 x
    // 4096 is exactly the limit, and the further factor 2 makes 33554432. 18446744073709551616 is
    // 2^64, one more than a UInt64 holds, so it is refused as a number and not as a size.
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
        std::string edited = text;
        const size_t at = edited.find(c.from);
        // Without this check, a text that no longer matches would leave the description unedited,
        // and the case would wrongly be reported as accepted.
        ASSERT_NE(at, std::string::npos) << c.from;
        edited.replace(at, std::string(c.from).size(), c.to);
        // Only Failure counts as a refusal; an exception of an unrelated type passes the catch and
        // fails the test through GoogleTest. ADD_FAILURE, unlike an ASSERT, lets the remaining
        // cases run.
        try {
            parseModelDescription(edited, "md");
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

}  // namespace
