// Systems of FMUs run by the built program: hand-made SSDs over testGain, a
// gain-and-sum FMU that refuses a read after a set at a communication point
// and resets its parameters in fmi2SetupExperiment, in loops whose exact
// solutions are known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A testGain component: every variable a connector, its bound values inline.
std::string gain(const std::string& name, const std::string& source, const std::string& bound = "") {
    std::string xml = "<ssd:Component name=\"" + name + "\" source=\"" + source + "\"><ssd:Connectors>";
    for (const char* input : {"u1", "u2"}) xml += std::string("<ssd:Connector name=\"") + input + "\" kind=\"input\"/>";
    for (const char* output : {"y1", "y2", "sum", "x"})
        xml += std::string("<ssd:Connector name=\"") + output + "\" kind=\"output\"/>";
    xml += "</ssd:Connectors>";
    if (!bound.empty())
        xml +=
            "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
            "name=\"p\"><ssv:Parameters>" +
            bound +
            "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
            "</ssd:ParameterBindings>";
    return xml + "</ssd:Component>";
}

std::string real(const std::string& name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return "<ssv:Parameter name=\"" + name + "\"><ssv:Real value=\"" + text + "\"/></ssv:Parameter>";
}

// "a.y1 b.u1" -> a connection between elements.
std::string connection(const std::string& from, const std::string& to) {
    const size_t a = from.find('.');
    const size_t b = to.find('.');
    std::string xml = "<ssd:Connection";
    if (a != std::string::npos) xml += " startElement=\"" + from.substr(0, a) + "\"";
    xml += " startConnector=\"" + (a == std::string::npos ? from : from.substr(a + 1)) + "\"";
    if (b != std::string::npos) xml += " endElement=\"" + to.substr(0, b) + "\"";
    return xml + " endConnector=\"" + (b == std::string::npos ? to : to.substr(b + 1)) + "\"/>";
}

std::string ssd(const std::string& elements, const std::vector<std::string>& connections,
                const std::string& connectors = "") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
        "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" "
        "xmlns:ssv=\"http://ssp-standard.org/SSP1/SystemStructureParameterValues\" version=\"1.0\" name=\"loops\">"
        "<ssd:System name=\"Root\">";
    if (!connectors.empty()) xml += "<ssd:Connectors>" + connectors + "</ssd:Connectors>";
    xml += "<ssd:Elements>" + elements + "</ssd:Elements><ssd:Connections>";
    for (const std::string& c : connections) xml += c;
    return xml +
           "</ssd:Connections></ssd:System><ssd:DefaultExperiment startTime=\"0\" stopTime=\"0.3\"/>"
           "</ssd:SystemStructureDescription>\n";
}

class Systems : public ::testing::Test {
protected:
    Systems() : dir_("system-test-") {
        testFmu(dir_.path(), "testGain", TEST_GAIN_SO, {{" canGetAndSetFMUstate=\"true\"", ""}});
        std::rename(path("testGain.fmu").c_str(), path("stateless.fmu").c_str());
        testFmu(dir_.path(), "testGain", TEST_GAIN_SO);
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    ProgramResult run(const std::string& system, std::vector<std::string> args) {
        writeFile(path("SystemStructure.ssd"), system);
        args.insert(args.begin(), {SIMULATOR, path("SystemStructure.ssd"), "--output-file", path("out.csv")});
        return runProgram(args, dir_.path());
    }

    InputTable results() const { return InputTable::read(path("out.csv"), InputTable::Cells::Results); }

    static size_t column(const InputTable& table, const std::string& name) {
        for (size_t i = 0; i < table.names().size(); ++i)
            if (table.names()[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }

private:
    TempDir dir_;
};

// Loops of feedthrough whose fixed points are known exactly: each must hold
// at every row, from the initialization on, whether it runs in
// Initialization Mode (a loop of initial dependencies) or across a step
// (a cycle of components, repeated from the saved states).
TEST_F(Systems, LoopsReachTheirExactSolutionsAtEveryPoint) {
    const struct {
        const char* what;
        std::string elements;
        std::vector<std::string> connections;
        std::vector<std::string> extra;
        std::vector<std::pair<const char*, double>> expected;
    } cases[] = {
        {"an FMU fed by its own output: y1 = 0.5 y1 + 1",
         gain("g", "testGain.fmu", real("k1", 0.5) + real("c", 1)),
         {connection("g.y1", "g.u1")},
         {},
         {{"g.y1", 2.0}}},
        {"two FMUs in a loop: a.y1 = 0.5 b.y1 + 1, b.y1 = 0.5 a.y1",
         gain("a", "testGain.fmu", real("k1", 0.5) + real("c", 1)) + gain("b", "testGain.fmu", real("k1", 0.5)),
         {connection("a.y1", "b.u1"), connection("b.y1", "a.u1")},
         {},
         {{"a.y1", 4.0 / 3}, {"b.y1", 2.0 / 3}}},
        // No loop of variables, but one of components: g steps once per step.
        {"a chain through g twice: g.y1 = 2 * 3 + 1, h.y1 = g.y1 + 1, g.y2 = h.y1",
         gain("g", "testGain.fmu", real("k1", 2) + real("c", 1)) + gain("h", "testGain.fmu", real("c", 1)),
         {connection("g.y1", "h.u1"), connection("h.y1", "g.u2")},
         {"--start-value", "g.u1", "3"},
         {{"g.y1", 7}, {"h.y1", 8}, {"g.y2", 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.extra;
        for (const auto& [name, value] : c.expected) args.insert(args.end(), {"--output-variable", name});
        args.insert(args.end(), {"--output-interval", "0.1"});
        const ProgramResult r = run(ssd(c.elements, c.connections), args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("warning")));
        const InputTable table = results();
        ASSERT_EQ(table.rows(), 4u);
        for (size_t row = 0; row < table.rows(); ++row)
            for (const auto& [name, value] : c.expected)
                EXPECT_NEAR(table.value(row, column(table, name)), value, 1e-9 * std::fabs(value))
                    << name << " at t = " << table.time(row);
    }
}

// Without FMU states a cycle is broken at one connection, named in a
// warning: the one into the component that the outside feeds, so that the
// external value reaches the whole cycle without lag.
TEST_F(Systems, ACycleOfFmusWithoutStatesIsBrokenWhereTheOutsideEnters) {
    const std::string system =
        ssd(gain("a", "stateless.fmu", real("k1", 0.5)) + gain("b", "stateless.fmu", real("k1", 0.5)),
            {connection("u", "b.u2"), connection("a.y1", "b.u1"), connection("b.sum", "a.u1")},
            "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>");
    // u steps from 1 to 2 at t = 0.1, where the loop's solution is a.y1 = 4/3.
    writeFile(path("in.csv"), "time,u\n0,1\n0.1,1\n0.1,2\n0.3,2\n");
    ProgramResult r = run(system, {"--output-interval", "0.1", "--input-file", path("in.csv"), "--output-variable",
                                   "a.y1", "--output-variable", "b.sum"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning: the cycle a -> b -> a is broken at a.y1 -> b.u1"));
    // Initialized on the solution (2/3, 4/3); then b steps first, with the new
    // input at once and a's previous value: b.sum = 0.5 * 2/3 + 2, a.y1 half of it.
    const InputTable table = results();
    EXPECT_NEAR(table.value(0, 0), 2.0 / 3, 1e-9);
    EXPECT_NEAR(table.value(2, 1), 7.0 / 3, 1e-12);
    EXPECT_NEAR(table.value(2, 0), 7.0 / 6, 1e-12);

    writeFile(path("SystemStructure.ssd"), system);
    r = runProgram({SIMULATOR, "info", path("SystemStructure.ssd")}, path(""));
    EXPECT_THAT(r.out, HasSubstr("steps: b, a"));
    EXPECT_THAT(r.out, HasSubstr("cycle b -> a -> b: broken (a, b cannot get and set its FMU state) at"));
}

// Bindings and start values survive fmi2SetupExperiment, which resets
// testGain's parameters; the trace names each call's component, and no
// value is read after a set before the next step (testGain refuses that).
TEST_F(Systems, ValuesAreSetAfterSetupExperimentAndEveryTracedCallNamesItsComponent) {
    const std::string system =
        ssd(gain("g", "testGain.fmu", real("k1", 3)), {connection("u", "g.u1"), connection("g.y1", "y")},
            "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"y\" kind=\"output\"><ssc:Real/></ssd:Connector>");
    writeFile(path("in.csv"), "time,u\n0,1\n0.3,2\n");
    const ProgramResult r = run(system, {"--input-file", path("in.csv"), "--start-value", "g.c", "0.5",
                                         "--output-interval", "0.1", "--log-fmi-calls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("g: fmi2SetupExperiment("));
    EXPECT_LT(r.err.find("g: fmi2SetupExperiment("), r.err.find("g: fmi2SetReal({2, 4}, 2, {3, 0.5})"));
    // The default results are the root system's outputs: y = 3 u + 0.5, u at the start of each step.
    const InputTable table = results();
    ASSERT_EQ(table.names(), std::vector<std::string>{"y"});
    EXPECT_DOUBLE_EQ(table.value(0, 0), 3.5);
    EXPECT_DOUBLE_EQ(table.value(3, 0), 3 * (1 + 2.0 / 3) + 0.5);
}

TEST_F(Systems, AnFmuWithoutCoSimulationIsRefusedPointingToModelExchange) {
    const std::string ball = testFmu(path(""), "testBall", TEST_BALL_SO);
    const ProgramResult r = run(ssd("<ssd:Component name=\"ball\" source=\"testBall.fmu\"><ssd:Connectors>"
                                    "<ssd:Connector name=\"h\" kind=\"output\"/></ssd:Connectors></ssd:Component>",
                                    {connection("ball.h", "y")}, "<ssd:Connector name=\"y\" kind=\"output\"/>"),
                                {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("ball"));
    EXPECT_THAT(r.err, HasSubstr("--interface-type me"));
}

}  // namespace
