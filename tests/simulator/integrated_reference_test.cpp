// Systems of the standard's reference FMUs run in Model Exchange, FMI 2.0
// and 3.0 mixed: BouncingBall's height and speed through a chain of
// Feedthrough FMUs, and a chain of every other type fed from root inputs
// that step. Skipped when the build has no reference FMUs
// (FMU_REFERENCE_FMUS_DIR).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "ssd_text.h"

namespace {

using ::testing::HasSubstr;

const char* const kTypes[] = {"Int32", "Boolean", "String", "Enumeration"};

// ball (BouncingBall 3.0) feeds h into the continuous chain a (Feedthrough
// 2.0) -> b (3.0) -> c (2.0) and v into the discrete one; the root inputs
// feed the chains of the other types; c's outputs are the root's.
std::string chains() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
        "version=\"2.0\" name=\"chains\"><ssd:System name=\"Root\"><ssd:Connectors>";
    const char* roots[] = {"i", "flag", "s", "e"};
    for (const char* name : roots) xml += std::string("<ssd:Connector name=\"") + name + "\" kind=\"input\"/>";
    for (const char* type : kTypes) xml += std::string("<ssd:Connector name=\"") + type + "\" kind=\"output\"/>";
    xml +=
        "<ssd:Connector name=\"h\" kind=\"output\"/><ssd:Connector name=\"v\" kind=\"output\"/></ssd:Connectors>"
        "<ssd:Elements><ssd:Component name=\"ball\" source=\"BouncingBall3.fmu\"><ssd:Connectors>"
        "<ssd:Connector name=\"h\" kind=\"output\"/><ssd:Connector name=\"v\" kind=\"output\"/></ssd:Connectors>"
        "</ssd:Component>" +
        feedthrough("a", "Feedthrough2.fmu") + feedthrough("b", "Feedthrough3.fmu") +
        feedthrough("c", "Feedthrough2.fmu") + "</ssd:Elements><ssd:Connections>";
    for (size_t t = 0; t < 4; ++t) xml += link("", roots[t], "a", std::string(kTypes[t]) + "_input");
    xml += link("ball", "h", "a", "Float64_continuous_input") + link("ball", "v", "a", "Float64_discrete_input");
    for (const std::string type :
         {"Int32", "Boolean", "String", "Enumeration", "Float64_continuous", "Float64_discrete"}) {
        xml += link("a", type + "_output", "b", type + "_input");
        xml += link("b", type + "_output", "c", type + "_input");
    }
    for (const char* type : kTypes) xml += link("c", std::string(type) + "_output", "", type);
    xml += link("c", "Float64_continuous_output", "", "h") + link("c", "Float64_discrete_output", "", "v");
    return xml +
           "</ssd:Connections></ssd:System><ssd:DefaultExperiment startTime=\"0\" stopTime=\"1.5\"/>"
           "</ssd:SystemStructureDescription>\n";
}

class IntegratedReferenceSystems : public ::testing::Test {
protected:
    IntegratedReferenceSystems() : dir_("integrated-reference-test-") {}

    void SetUp() override {
        const std::string reference = REFERENCE_FMUS_DIR;
        if (reference.empty()) GTEST_SKIP() << "no reference FMUs: FMU_SHARED_DIR is empty";
        for (const auto& [from, to] : {std::pair{"fmi3/BouncingBall.fmu", "BouncingBall3.fmu"},
                                       std::pair{"fmi2/Feedthrough.fmu", "Feedthrough2.fmu"},
                                       std::pair{"fmi3/Feedthrough.fmu", "Feedthrough3.fmu"}}) {
            const std::string bytes = readFile(reference + "/" + from);
            if (bytes.empty()) GTEST_SKIP() << "no " << reference << "/" << from;
            writeFile(path(to), bytes);
        }
        writeFile(path("SystemStructure.ssd"), chains());
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

private:
    TempDir dir_;
};

// The ball's bounces are state events of the whole system, located as a
// single run of BouncingBall locates them; its speed reaches the end of the
// discrete chain in each event iteration and holds in between. The root
// inputs step at t = 0.5, an event where the integer, boolean and
// enumeration chains pass the new values on, with a row on either side.
TEST_F(IntegratedReferenceSystems, BouncingBallsEventsAndChainsOfEveryTypeRunAsOneIntegratedSystem) {
    writeFile(path("in.csv"), "time,i,flag,e\n0,3,0,1\n0.5,3,0,1\n0.5,4,1,2\n1.5,4,1,2\n");
    std::vector<std::string> args = {SIMULATOR,
                                     path("SystemStructure.ssd"),
                                     "--interface-type",
                                     "me",
                                     "--output-interval",
                                     "0.1",
                                     "--input-file",
                                     path("in.csv"),
                                     "--start-value",
                                     "s",
                                     "hello",
                                     "--output-file",
                                     path("out.csv"),
                                     "--output-variable",
                                     "ball.h",
                                     "--output-variable",
                                     "ball.v",
                                     "--output-variable",
                                     "h",
                                     "--output-variable",
                                     "v"};
    for (const char* type : kTypes) args.insert(args.end(), {"--output-variable", type});
    ProgramResult r = runProgram(args, path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("4 components (4 integrated"));
    EXPECT_THAT(r.out, HasSubstr("String = \"hello\""));
    const InputTable table = InputTable::read(path("out.csv"), InputTable::Cells::Results,
                                              [](const std::string& name) { return name == "String"; });

    r = runProgram({SIMULATOR, path("BouncingBall3.fmu"), "--interface-type", "me", "--output-interval", "0.1",
                    "--stop-time", "1.5", "--output-file", path("single.csv")},
                   path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const InputTable single = InputTable::read(path("single.csv"), InputTable::Cells::Results);

    // Every row of the single run in the system's, at the same time and to
    // the accuracy of the tolerance (the system's integrator restarts at the
    // inputs' step, the single run's does not); the system has one more row,
    // the left side of that step.
    ASSERT_EQ(table.rows(), single.rows() + 1);
    size_t row = 0;
    for (size_t k = 0; k < single.rows(); ++k, ++row) {
        while (row + 1 < table.rows() && table.time(row) < single.time(k) - 1e-6) ++row;
        SCOPED_TRACE("t = " + std::to_string(single.time(k)));
        EXPECT_NEAR(table.time(row), single.time(k), 1e-6);
        EXPECT_NEAR(table.value(row, 0), single.value(k, 0), 1e-4);
        EXPECT_NEAR(table.value(row, 1), single.value(k, 1), 1e-4);
    }
    size_t bounces = 0;
    double held = table.value(0, 1);
    for (size_t k = 0; k < table.rows(); ++k) {
        SCOPED_TRACE("row " + std::to_string(k) + ", t = " + std::to_string(table.time(k)));
        EXPECT_EQ(table.value(k, 2), table.value(k, 0));  // h = ball.h at every row
        const bool after = k > 0 && table.time(k) == table.time(k - 1);
        if (after) held = table.value(k, 1);
        if (after && table.value(k, 1) > 0 && table.value(k - 1, 1) < 0) ++bounces;
        EXPECT_EQ(table.value(k, 3), held);  // v: ball.v as of the last event
        const bool stepped = table.time(k) > 0.5 || (table.time(k) == 0.5 && after);
        EXPECT_EQ(table.value(k, 4), stepped ? 4 : 3);  // Int32
        EXPECT_EQ(table.value(k, 5), stepped ? 1 : 0);  // Boolean
        EXPECT_EQ(table.value(k, 7), stepped ? 2 : 1);  // Enumeration
    }
    EXPECT_GE(bounces, 2u);
}

}  // namespace
