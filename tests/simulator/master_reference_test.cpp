// Systems of the standard's reference FMUs, FMI 2.0 and 3.0 mixed: chains of
// Feedthrough for every type it has, fed by Dahlquist and BouncingBall.
// Skipped when the build has no reference FMUs (FMU_REFERENCE_FMUS_DIR).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "ssd_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The order is shared by three places and must stay in step with them. chain() feeds entry 0 from
// src.x and pairs entries 1 to 4 with the root inputs i, flag, s and e; run() asks for the outputs
// in this order; the tests then read the results by column number. Inserting a type in the middle
// would shift both the pairing and the columns.
const char* const kTypes[] = {"Float64_continuous", "Int32", "Boolean", "String", "Enumeration"};

// src (Dahlquist 2.0) and ball (BouncingBall 3.0) feed a (Feedthrough 2.0)
// -> b (3.0) -> c (2.0), whose outputs are the root's; the other types come
// from root inputs.
std::string chain() {
    // The document is built in the order connectors, elements, connections. Every connector named
    // in a link has to be declared on its element or on the root, so a new link needs a matching
    // connector above it.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
        "version=\"2.0\" name=\"chain\"><ssd:System name=\"Root\"><ssd:Connectors>";
    for (const char* name : {"i", "flag", "s", "e"})
        xml += std::string("<ssd:Connector name=\"") + name + "\" kind=\"input\"/>";
    for (const char* type : kTypes) xml += std::string("<ssd:Connector name=\"") + type + "\" kind=\"output\"/>";
    xml +=
        "<ssd:Connector name=\"h\" kind=\"output\"/></ssd:Connectors><ssd:Elements>"
        "<ssd:Component name=\"src\" source=\"Dahlquist2.fmu\"><ssd:Connectors>"
        "<ssd:Connector name=\"x\" kind=\"output\"/></ssd:Connectors></ssd:Component>"
        "<ssd:Component name=\"ball\" source=\"BouncingBall3.fmu\"><ssd:Connectors>"
        "<ssd:Connector name=\"h\" kind=\"output\"/></ssd:Connectors></ssd:Component>" +
        feedthrough("a", "Feedthrough2.fmu") + feedthrough("b", "Feedthrough3.fmu") +
        feedthrough("c", "Feedthrough2.fmu") + "</ssd:Elements><ssd:Connections>";
    xml += link("src", "x", "a", "Float64_continuous_input");
    const char* roots[] = {"i", "flag", "s", "e"};
    // Starts at 1 because Float64_continuous already comes from src.x, so roots is indexed one
    // lower: t = 2 links the root input flag to a.Boolean_input. An empty element name in link()
    // stands for the root system.
    for (size_t t = 1; t < 5; ++t) xml += link("", roots[t - 1], "a", std::string(kTypes[t]) + "_input");
    for (const char* type : kTypes) {
        xml += link("a", std::string(type) + "_output", "b", std::string(type) + "_input");
        xml += link("b", std::string(type) + "_output", "c", std::string(type) + "_input");
        xml += link("c", std::string(type) + "_output", "", type);
    }
    // The ball's height enters at b through the discrete Float64 variable, which leaves
    // Float64_continuous free for the value of src.x. It passes through one Feedthrough only, not
    // through a or c.
    xml += link("ball", "h", "b", "Float64_discrete_input") + link("b", "Float64_discrete_output", "", "h");
    // With this experiment from 0 to 1 and the output interval of 0.1 set in run(), the results
    // have 11 rows, both ends included; the tests count on that.
    return xml +
           "</ssd:Connections></ssd:System><ssd:DefaultExperiment startTime=\"0\" stopTime=\"1\"/>"
           "</ssd:SystemStructureDescription>\n";
}

// Gives each test its own directory holding the four FMUs and the chain's SystemStructure.ssd.
// googletest builds a new fixture object per test, so a test may overwrite the SSD, as the cycle
// and type tests do, without affecting the others.
class MasterReference : public ::testing::Test {
protected:
    MasterReference() : dir_("master-reference-test-") {}

    void SetUp() override {
        const std::string reference = REFERENCE_FMUS_DIR;
        // GTEST_SKIP returns from SetUp, and googletest then does not run the test body, so no
        // test starts with only some of its FMUs in place.
        if (reference.empty()) GTEST_SKIP() << "no reference FMUs: FMU_SHARED_DIR is empty";
        // Both FMI versions have a Feedthrough.fmu, so the copies carry the version in their names
        // to live side by side in one directory. These names are the source attributes used in the
        // SSD texts.
        for (const auto& [from, to] : {std::pair{"fmi2/Dahlquist.fmu", "Dahlquist2.fmu"},
                                       std::pair{"fmi3/BouncingBall.fmu", "BouncingBall3.fmu"},
                                       std::pair{"fmi2/Feedthrough.fmu", "Feedthrough2.fmu"},
                                       std::pair{"fmi3/Feedthrough.fmu", "Feedthrough3.fmu"}}) {
            const std::string bytes = readFile(reference + "/" + from);
            if (bytes.empty()) GTEST_SKIP() << "no " << reference << "/" << from;
            writeFile(path(to), bytes);
        }
        writeFile(path("SystemStructure.ssd"), chain());
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    // Runs the simulator on the chain. The order of the --output-variable options fixes the
    // columns: 0 is src.x, 1 is ball.h, 2 to 6 are kTypes in order, so 5 is String, and 7 is h.
    // The extra arguments go last and leave those columns alone unless they add output variables.
    ProgramResult run(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {SIMULATOR,
                                         path("SystemStructure.ssd"),
                                         "--output-interval",
                                         "0.1",
                                         "--output-file",
                                         path("out.csv"),
                                         "--output-variable",
                                         "src.x",
                                         "--output-variable",
                                         "ball.h",
                                         "--start-value",
                                         "i",
                                         "3",
                                         "--start-value",
                                         "flag",
                                         "true",
                                         "--start-value",
                                         "s",
                                         "hello",
                                         "--start-value",
                                         "e",
                                         "2"};
        for (const char* type : kTypes) args.insert(args.end(), {"--output-variable", type});
        args.insert(args.end(), {"--output-variable", "h"});
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir_.path());
    }

    // The predicate picks the columns to be kept as text. Only String needs it here; the others
    // are compared as numbers, so a Boolean reads as 1.
    InputTable results() const {
        return InputTable::read(path("out.csv"), InputTable::Cells::Results,
                                [](const std::string& name) { return name == "String"; });
    }

private:
    TempDir dir_;
};

// Gauss-Seidel: a chain of three feedthrough FMUs passes each value on in
// the same step, every type and both FMI versions alike.
TEST_F(MasterReference, GaussSeidelPassesAChainOfEveryTypeWithoutLag) {
    const ProgramResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The string is checked on standard output because the loop below compares numbers and leaves
    // out column 5, the text column.
    EXPECT_THAT(r.out, HasSubstr("String = \"hello\""));
    const InputTable table = results();
    ASSERT_EQ(table.rows(), 11u);
    for (size_t row = 0; row < table.rows(); ++row) {
        SCOPED_TRACE("t = " + std::to_string(table.time(row)));
        // Exact equality is intended: a Feedthrough copies its input, so any difference within a
        // row means lag or a changed value, not rounding.
        EXPECT_EQ(table.value(row, 2), table.value(row, 0));  // Float64_continuous = src.x
        EXPECT_EQ(table.value(row, 3), 3);                    // Int32
        EXPECT_EQ(table.value(row, 4), 1);                    // Boolean
        EXPECT_EQ(table.value(row, 6), 2);                    // Enumeration
        EXPECT_EQ(table.value(row, 7), table.value(row, 1));  // h = ball.h
    }
    // A height that stayed constant would satisfy the comparison of h with ball.h even if it
    // arrived late, so the ball must be seen to move.
    EXPECT_LT(table.value(10, 1), 0.9);  // the ball fell
}

// Jacobi: one step of lag on each of the three connections from src on.
TEST_F(MasterReference, JacobiLagsOneStepPerConnection) {
    const ProgramResult r = run({"--master", "jacobi"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const InputTable table = results();
    ASSERT_EQ(table.rows(), 11u);
    // The three lagging connections are src to a, a to b and b to c, so row 3 shows the src.x of
    // row 0. Starting at 3 also keeps the unsigned row - 3 from wrapping round. Counting lag in
    // rows relies on one master step per output interval.
    for (size_t row = 3; row < table.rows(); ++row) EXPECT_EQ(table.value(row, 2), table.value(row - 3, 0));
    // Rules out a constant src.x, which would pass the loop above whatever the lag.
    EXPECT_NE(table.value(3, 2), table.value(3, 0));
}

// A cycle through both versions' Feedthrough, whose FMUs can save their
// state, is iterated: each step repeated from the saved states.
TEST_F(MasterReference, ACycleThroughBothVersionsIsRepeatedFromTheSavedStates) {
    writeFile(path("SystemStructure.ssd"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
              "version=\"2.0\" name=\"cycle\"><ssd:System name=\"Root\"><ssd:Elements>" +
                  feedthrough("a", "Feedthrough2.fmu") + feedthrough("b", "Feedthrough3.fmu") +
                  "</ssd:Elements><ssd:Connections>" +
                  link("a", "Float64_continuous_output", "b", "Float64_continuous_input") +
                  link("b", "Float64_continuous_output", "a", "Float64_continuous_input") +
                  "</ssd:Connections></ssd:System></ssd:SystemStructureDescription>\n");
    // Calls runProgram directly because run() sets start values and asks for outputs that exist
    // only in the chain. This system has no root connectors, so the output is named by element and
    // connector.
    const ProgramResult r = runProgram({SIMULATOR, path("SystemStructure.ssd"), "--output-interval", "0.5",
                                        "--output-variable", "b.Float64_continuous_output", "--log-fmi-calls"},
                                       path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The FMI call log arrives on the same stream, so no logged line may contain this word either.
    EXPECT_THAT(r.err, Not(HasSubstr("warning")));
    // Looks for the call that sets the state, not the one that gets it, as proof that a step was
    // really rolled back. The two versions spell the function differently: FMUstate in FMI 2.0,
    // FMUState in 3.0.
    EXPECT_THAT(r.err, HasSubstr("a: fmi2SetFMUstate() -> fmi2OK"));
    EXPECT_THAT(r.err, HasSubstr("b: fmi3SetFMUState() -> fmi3OK"));
    const ProgramResult info = runProgram({SIMULATOR, "info", path("SystemStructure.ssd")}, path(""));
    EXPECT_THAT(info.out, HasSubstr("cycle a -> b -> a: each step repeated from the saved FMU states"));
}

// Between two FMI 3.0 Feedthroughs every type of theirs arrives exactly,
// the extremes of the integers included.
TEST_F(MasterReference, EveryFmi3TypeCrossesAChainExactly) {
    // Each cell is the exact text expected in the results, which can differ from the start value:
    // true is written as 1. The Float32 case catches a value printed after widening to double,
    // which would read 0.10000000149011612 and not 0.1. The comma in the String case shows that
    // the text survives the separators of a CSV file.
    const struct {
        const char* type;
        const char* value;
        const char* cell;  // as the results file holds the result
    } cases[] = {
        {"Float32_continuous", "0.1", "0.1"},
        {"Float64_discrete", "-1e-300", "-1e-300"},
        {"Int8", "-128", "-128"},
        {"UInt8", "255", "255"},
        {"Int16", "-32768", "-32768"},
        {"UInt16", "65535", "65535"},
        {"Int32", "-2147483648", "-2147483648"},
        {"UInt32", "4294967295", "4294967295"},
        {"Int64", "-9223372036854775808", "-9223372036854775808"},
        {"UInt64", "18446744073709551615", "18446744073709551615"},
        {"Boolean", "true", "1"},
        {"String", "a, b", "a, b"},
        {"Binary", "00ff7f", "00ff7f"},
        {"Enumeration", "2", "2"},
    };
    std::string connectors, elements, connections;
    std::vector<std::string> args = {
        SIMULATOR, path("SystemStructure.ssd"), "--output-interval", "0.5", "--output-file", path("out.csv")};
    // Every type gets its own pair of FMUs, for example a_Int8 and b_Int8, with the path root
    // Int8, a_Int8, b_Int8, root Int8_out. The suffix keeps the root's output distinct from its
    // input of the same type.
    for (const auto& c : cases) {
        const std::string type = c.type;
        connectors += "<ssd:Connector name=\"" + type + "\" kind=\"input\"/><ssd:Connector name=\"" + type +
                      "_out\" kind=\"output\"/>";
        for (const char* element : {"a", "b"}) {
            elements += std::string("<ssd:Component name=\"") + element + "_" + type +
                        "\" source=\"Feedthrough3.fmu\"><ssd:Connectors><ssd:Connector name=\"" + type +
                        "_input\" kind=\"input\"/><ssd:Connector name=\"" + type +
                        "_output\" kind=\"output\"/></ssd:Connectors></ssd:Component>";
        }
        connections += link("", type, "a_" + type, type + "_input") +
                       link("a_" + type, type + "_output", "b_" + type, type + "_input") +
                       link("b_" + type, type + "_output", "", type + "_out");
        args.insert(args.end(), {"--start-value", type, c.value});
    }
    writeFile(path("SystemStructure.ssd"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
              "version=\"2.0\" name=\"types\"><ssd:System name=\"Root\"><ssd:Connectors>" +
                  connectors + "</ssd:Connectors><ssd:Elements>" + elements + "</ssd:Elements><ssd:Connections>" +
                  connections + "</ssd:Connections></ssd:System></ssd:SystemStructureDescription>\n");
    const ProgramResult r = runProgram(args, path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // All columns are read as text, since a double cannot hold every 64-bit integer:
    // 18446744073709551615 would round to 18446744073709551616 and hide an error in the last
    // digits.
    const InputTable table =
        InputTable::read(path("out.csv"), InputTable::Cells::Results, [](const std::string&) { return true; });
    // No --output-variable is given, so the columns are expected to be the root's outputs in the
    // order declared, one per case. The assertion stops the test before the loop could index a
    // column that is not there.
    ASSERT_EQ(table.names().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(table.names()[i], std::string(cases[i].type) + "_out");
        for (size_t row = 0; row < table.rows(); ++row) EXPECT_EQ(table.text(row, i), cases[i].cell) << cases[i].type;
    }
}

}  // namespace
