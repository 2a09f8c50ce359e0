// Master of FMUs run by the built program: hand-made SSDs over testGain and
// testGain3, a gain-and-sum FMU in both versions that refuses a read after a
// set at a communication point (and in FMI 2.0 resets its parameters in
// fmi2SetupExperiment), in loops whose exact solutions are known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "ssd_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// A testGain component: every variable a connector, its bound values inline.
std::string gain(const std::string& name, const std::string& source, const std::string& bound = "") {
    std::string xml = "<ssd:Component name=\"" + name + "\" source=\"" + source + "\"><ssd:Connectors>";
    for (const char* input : {"u1", "u2"}) xml += std::string("<ssd:Connector name=\"") + input + "\" kind=\"input\"/>";
    for (const char* output : {"y1", "y2", "sum", "x"})
        xml += std::string("<ssd:Connector name=\"") + output + "\" kind=\"output\"/>";
    for (const char* parameter : {"k1", "k2", "c"})
        xml += std::string("<ssd:Connector name=\"") + parameter + "\" kind=\"parameter\"/>";
    xml += "</ssd:Connectors>";
    if (!bound.empty()) xml += parameterBindings(bound);
    return xml + "</ssd:Component>";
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

class Master : public ::testing::Test {
protected:
    Master() : dir_("master-test-") {
        testFmu(dir_.path(), "testGain", TEST_GAIN_SO, {{" canGetAndSetFMUstate=\"true\"", ""}});
        std::rename(path("testGain.fmu").c_str(), path("stateless.fmu").c_str());
        testFmu(dir_.path(), "testGain", TEST_GAIN_SO);
        testFmu(dir_.path(), "testGain3", TEST_GAIN3_SO);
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

// Loops of feedthrough whose fixed points are known exactly, fed by a root
// input u = 10 t, which each step takes at its start: each must hold at
// every row, from the initialization on, whether it runs in Initialization
// Mode (a loop of initial dependencies) or across a step (a cycle of
// components, repeated from the saved states), where any lag would show.
TEST_F(Master, LoopsReachTheirExactSolutionsAtEveryPoint) {
    const struct {
        const char* what;
        std::string elements;
        std::vector<std::string> connections;
        std::vector<std::pair<const char*, std::function<double(double u)>>> expected;
    } cases[] = {
        {"an FMU fed by its own output: sum = 0.5 sum + 1 + u",
         gain("g", "testGain.fmu", real("k1", 0.5) + real("c", 1)),
         {connection("u", "g.u2"), connection("g.sum", "g.u1")},
         {{"g.sum", [](double u) { return 2 * (1 + u); }}}},
        {"two FMUs in a loop: a.sum = 0.5 b.y1 + 1 + u, b.y1 = 0.5 a.sum",
         gain("a", "testGain.fmu", real("k1", 0.5) + real("c", 1)) + gain("b", "testGain.fmu", real("k1", 0.5)),
         {connection("u", "a.u2"), connection("a.sum", "b.u1"), connection("b.y1", "a.u1")},
         {{"a.sum", [](double u) { return (1 + u) / 0.75; }}, {"b.y1", [](double u) { return (1 + u) / 1.5; }}}},
        {"the same loop of FMI 2.0 and 3.0",
         gain("a", "testGain.fmu", real("k1", 0.5) + real("c", 1)) + gain("b", "testGain3.fmu", real("k1", 0.5)),
         {connection("u", "a.u2"), connection("a.sum", "b.u1"), connection("b.y1", "a.u1")},
         {{"a.sum", [](double u) { return (1 + u) / 0.75; }}, {"b.y1", [](double u) { return (1 + u) / 1.5; }}}},
        // No loop of variables, but one of components: g steps once per step.
        {"a chain through g twice: g.y1 = 2 u + 1, h.y1 = g.y1 + 1, g.y2 = h.y1",
         gain("g", "testGain.fmu", real("k1", 2) + real("c", 1)) + gain("h", "testGain.fmu", real("c", 1)),
         {connection("u", "g.u1"), connection("g.y1", "h.u1"), connection("h.y1", "g.u2"), connection("g.y2", "h.u2")},
         {{"g.y1", [](double u) { return 2 * u + 1; }},
          {"h.y1", [](double u) { return 2 * u + 2; }},
          {"g.y2", [](double u) { return 2 * u + 2; }}}},
    };
    writeFile(path("in.csv"), "time,u\n0,0\n1,10\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--input-file", path("in.csv"),         "--output-interval",
                                         "0.1",          "--relative-tolerance", "1e-10"};
        for (const auto& [name, value] : c.expected) args.insert(args.end(), {"--output-variable", name});
        const ProgramResult r =
            run(ssd(c.elements, c.connections, "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>"),
                args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("warning")));
        const InputTable table = results();
        ASSERT_EQ(table.rows(), 4u);
        for (size_t row = 0; row < table.rows(); ++row) {
            const double u = row == 0 ? 0.0 : static_cast<double>(row - 1);
            for (const auto& [name, value] : c.expected)
                EXPECT_NEAR(table.value(row, column(table, name)), value(u), 1e-9 * std::fabs(value(u)))
                    << name << " at t = " << table.time(row);
        }
    }
}

// Every step takes its inputs through their connections' conversions: u
// reaches a.u1 through a LinearTransformation (2 u + 1), and a.x, in degC,
// reaches b.u1, in K, by their base units. Gauss-Seidel gives b the value a
// reached in the same step, Jacobi the previous point's.
TEST_F(Master, EveryStepConvertsWhatItsConnectionsCarry) {
    const auto connector = [](const char* name, const char* kind, const char* unit) {
        return std::string("<ssd:Connector name=\"") + name + "\" kind=\"" + kind + "\"><ssc:Real" +
               (*unit != '\0' ? std::string(" unit=\"") + unit + "\"" : "") + "/></ssd:Connector>";
    };
    const std::string elements =
        "<ssd:Component name=\"a\" source=\"testGain.fmu\"><ssd:Connectors>" + connector("u1", "input", "") +
        connector("y1", "output", "") + connector("x", "output", "degC") +
        "</ssd:Connectors></ssd:Component><ssd:Component name=\"b\" source=\"testGain.fmu\"><ssd:Connectors>" +
        connector("u1", "input", "K") + connector("y1", "output", "") + "</ssd:Connectors></ssd:Component>";
    std::string system = ssd(elements,
                             {"<ssd:Connection startConnector=\"u\" endElement=\"a\" endConnector=\"u1\">"
                              "<ssc:LinearTransformation factor=\"2\" offset=\"1\"/></ssd:Connection>",
                              connection("a.x", "b.u1")},
                             connector("u", "input", ""));
    system.insert(system.find("<ssd:DefaultExperiment"),
                  "<ssd:Units><ssc:Unit name=\"degC\"><ssc:BaseUnit K=\"1\" offset=\"273.15\"/></ssc:Unit>"
                  "<ssc:Unit name=\"K\"><ssc:BaseUnit K=\"1\"/></ssc:Unit></ssd:Units>");
    writeFile(path("in.csv"), "time,u\n0,0\n1,10\n");
    for (const char* algorithm : {"gauss-seidel", "jacobi"}) {
        SCOPED_TRACE(algorithm);
        const ProgramResult r =
            run(system, {"--input-file", path("in.csv"), "--output-interval", "0.1", "--master", algorithm,
                         "--output-variable", "a.y1", "--output-variable", "a.x", "--output-variable", "b.y1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const InputTable table = results();
        ASSERT_EQ(table.rows(), 4u);
        const size_t y1 = column(table, "a.y1"), x = column(table, "a.x"), b = column(table, "b.y1");
        const bool jacobi = std::string(algorithm) == "jacobi";
        for (size_t row = 0; row < table.rows(); ++row) {
            // Each step takes u at its start: u = 10 t of the point before.
            const double u = row == 0 ? 0.0 : static_cast<double>(row - 1);
            EXPECT_DOUBLE_EQ(table.value(row, y1), 2 * u + 1) << "t = " << table.time(row);
            const size_t fed = jacobi && row > 0 ? row - 1 : row;
            EXPECT_DOUBLE_EQ(table.value(row, b), table.value(fed, x) + 273.15) << "t = " << table.time(row);
        }
    }
}

// A loop through an input without feedthrough is no cycle: its component
// steps first, and each step is the exact explicit update
// x(n+1) = x(n) + h (k1 u1 + c) with u1 = 2 x(n), from x(0) = 0.
TEST_F(Master, ALoopThroughAnInputWithoutFeedthroughIsNoCycle) {
    const std::string system = ssd(gain("a", "stateless.fmu", real("c", 1)) + gain("b", "stateless.fmu", real("k1", 2)),
                                   {connection("b.y1", "a.u1"), connection("a.x", "b.u1")});
    const ProgramResult r = run(system, {"--output-interval", "0.1", "--output-variable", "a.x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("cycle")));
    const InputTable table = results();
    double x = 0;
    for (size_t row = 0; row < table.rows(); ++row) {
        EXPECT_NEAR(table.value(row, 0), x, 1e-15) << "t = " << table.time(row);
        x += 0.1 * (2 * x + 1);
    }
    const ProgramResult info = runProgram({SIMULATOR, "info", path("SystemStructure.ssd")}, path(""));
    EXPECT_THAT(info.out, HasSubstr("steps: a, b\n"));
    EXPECT_THAT(info.out, Not(HasSubstr("cycle")));
    // Without outputs of the root system, every component's outputs are the results.
    ASSERT_EQ(run(system, {}).exitCode, 0);
    EXPECT_EQ(results().names(),
              (std::vector<std::string>{"a.y1", "a.y2", "a.sum", "a.x", "b.y1", "b.y2", "b.sum", "b.x"}));
}

// simpleThermal heated by a proportional controller, u = 40 - 2 y: its input
// has no feedthrough, so the loop is none, simpleThermal steps first, and
// the temperature settles at 20 from 10.
TEST_F(Master, SimpleThermalInAControlLoopStepsFirstWithoutAWarning) {
    writeFile(path("simpleThermal.fmu"), readFile(FMU_ARCHIVE));
    const std::string system =
        ssd("<ssd:Component name=\"room\" source=\"simpleThermal.fmu\"><ssd:Connectors>"
            "<ssd:Connector name=\"u\" kind=\"input\"/><ssd:Connector name=\"y\" kind=\"output\"/>"
            "<ssd:Connector name=\"capacitorInitialTemperature\" kind=\"parameter\"/></ssd:Connectors>"
            "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
            "name=\"p\"><ssv:Parameters>" +
                real("capacitorInitialTemperature", 10) +
                "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
                "</ssd:ParameterBindings></ssd:Component>" +
                gain("controller", "testGain.fmu", real("k1", -2) + real("c", 40)),
            {connection("room.y", "controller.u1"), connection("controller.y1", "room.u")});
    const ProgramResult r =
        run(system, {"--stop-time", "5", "--output-variable", "room.y", "--output-variable", "controller.y1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("warning")));
    EXPECT_THAT(r.out, HasSubstr("communication step 0.1 s"));  // the FMUs' smallest default step
    const InputTable table = results();
    // simpleThermal's y is its initial temperature already in Initialization
    // Mode, so the controller's first output is the one for 10, not for 0 (40).
    EXPECT_EQ(table.value(0, 0), 10);
    EXPECT_EQ(table.value(0, 1), -2 * 10 + 40);
    EXPECT_NEAR(table.value(table.rows() - 1, 0), 20, 1e-3);
    const ProgramResult info = runProgram({SIMULATOR, "info", path("SystemStructure.ssd")}, path(""));
    EXPECT_THAT(info.out, HasSubstr("steps: room, controller\n"));
}

// A loop without a solution is an error naming its variables:
// y1 = y1 + 1 has none.
TEST_F(Master, ALoopThatDoesNotConvergeIsAnErrorNamingItsVariables) {
    const ProgramResult r = run(ssd(gain("g", "testGain.fmu", real("c", 1)), {connection("g.y1", "g.u1")}), {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("the algebraic loop of g.y1 does not converge in Initialization Mode"));
}

// Without FMU states a cycle is broken at one connection, named in a
// warning: the one into the component that the outside feeds, so that the
// external value reaches the whole cycle without lag.
TEST_F(Master, ACycleOfFmusWithoutStatesIsBrokenWhereTheOutsideEnters) {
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
TEST_F(Master, ValuesAreSetAfterSetupExperimentAndEveryTracedCallNamesItsComponent) {
    const std::string system =
        ssd(gain("g", "testGain.fmu", real("k1", 3)),
            {connection("u", "g.u1"), connection("g.y1", "y"), connection("gain", "g.k2"), connection("g.y2", "y2")},
            "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"gain\" kind=\"parameter\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"y\" kind=\"output\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"y2\" kind=\"output\"><ssc:Real/></ssd:Connector>");
    writeFile(path("in.csv"), "time,u\n0,1\n0.3,2\n");
    const ProgramResult r =
        run(system, {"--input-file", path("in.csv"), "--start-value", "g.c", "0.5", "--start-value", "gain", "4",
                     "--start-value", "g.u2", "2", "--output-interval", "0.1", "--log-fmi-calls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The binding, the system parameter and the start value, in one call between the two.
    const size_t set = r.err.find("g: fmi2SetReal({2, 3, 4}, 3, {3, 4, 0.5})");
    EXPECT_LT(r.err.find("g: fmi2SetupExperiment("), set);
    EXPECT_LT(set, r.err.find("g: fmi2EnterInitializationMode"));
    for (const std::string& line : lines(r.err)) EXPECT_EQ(line.rfind("g: fmi2", 0), 0u) << line;
    // The default results are the root system's outputs: y = 3 u + 0.5, u at
    // the start of each step, and y2 = gain * u2.
    const InputTable table = results();
    ASSERT_EQ(table.names(), (std::vector<std::string>{"y", "y2"}));
    EXPECT_DOUBLE_EQ(table.value(0, 0), 3.5);
    EXPECT_DOUBLE_EQ(table.value(3, 0), 3 * (1 + 2.0 / 3) + 0.5);
    EXPECT_DOUBLE_EQ(table.value(3, 1), 8);
}

// A reference names the system's signals as results do: a root connector by
// its name, a component's variable as component.variable; the exit code
// tells whether they agree, and the plot draws what was recorded.
TEST_F(Master, ComparisonsAndPlotsNameSignalsRelativeToTheRootSystem) {
    const std::string system = ssd(gain("g", "testGain.fmu", real("c", 1)), {connection("g.y1", "y")},
                                   "<ssd:Connector name=\"y\" kind=\"output\"><ssc:Real/></ssd:Connector>");
    writeFile(path("good.csv"), "time,y,g.x\n0,1,0\n0.5,1,0.5\n1,1,1\n");
    std::vector<std::string> args = {"--compare", path("good.csv"), "--output-interval", "0.25", "--stop-time", "1"};
    if (gnuplotOnPath()) args.insert(args.end(), {"--plot", path("y.png")});
    ProgramResult r = run(system, args);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("g.x"));
    if (gnuplotOnPath()) {
        EXPECT_TRUE(fileExists(path("y.png")));
    }
    writeFile(path("bad.csv"), "time,y\n0,1\n1,1.5\n");
    r = run(system, {"--compare", path("bad.csv"), "--stop-time", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    r = run(system, {"--output-variable", "g.nothing"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("'g.nothing'"));
}

// A component that fails names itself, and one that asks to end the run
// ends it cleanly where it asked, for the others too; the rows recorded
// until then stay written.
TEST_F(Master, AComponentThatFailsOrEndsTheRunNamesItself) {
    testFmu(path(""), "testFatal", TEST_FATAL_SO);
    testFmu(path(""), "testDiscard", TEST_DISCARD_SO);
    const std::string components =
        gain("g", "testGain.fmu") +
        "<ssd:Component name=\"f\" source=\"testFatal.fmu\"><ssd:Connectors><ssd:Connector name=\"y\" "
        "kind=\"output\"/></ssd:Connectors></ssd:Component>"
        "<ssd:Component name=\"d\" source=\"testDiscard.fmu\"><ssd:Connectors><ssd:Connector name=\"y\" "
        "kind=\"output\"/></ssd:Connectors></ssd:Component>";
    const std::string system = ssd(components, {connection("f.y", "g.u1"), connection("d.y", "g.u2")});
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        size_t rows;
    } cases[] = {
        {{"--start-value", "f.failAt", "0.35", "--start-value", "f.failWith", "3", "--start-value", "d.terminateAt",
          "2"},
         1,
         "fmu-simulator: error: f: fmi2DoStep returned fmi2Error",
         4},
        {{"--start-value", "f.failAt", "2", "--start-value", "d.terminateAt", "0.55"},
         0,
         "note: d asked to terminate at t = 0.55 s (fmi2DoStep returned fmi2Discard",
         6},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output-variable", "g.sum", "--stop-time", "1"});
        const ProgramResult r = run(system, args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(results().rows(), c.rows) << c.message;
    }
}

// 0 -> 0.5 s, then 0.5 -> 1 s from the checkpoint, against 0 -> 1 s in one
// run, byte for byte: an iterated cycle of FMI 2.0 and 3.0 with integrators,
// and the same by Jacobi, whose lag lives in the values the master holds.
// The continued run takes those from the checkpoint: nothing is read from a
// component between its restored state and its next step.
TEST_F(Master, ContinuingFromACheckpointEqualsOneRun) {
    const std::string system =
        ssd(gain("a", "testGain.fmu", real("k1", 0.5) + real("c", 1)) + gain("b", "testGain3.fmu", real("k1", 0.5)),
            {connection("u", "a.u2"), connection("a.sum", "b.u1"), connection("b.y1", "a.u1")},
            "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>");
    writeFile(path("in.csv"), "time,u\n0,0\n1,10\n");
    for (const char* master : {"gauss-seidel", "jacobi"}) {
        SCOPED_TRACE(master);
        const std::vector<std::string> common{
            "--input-file",      path("in.csv"), "--output-interval", "0.125", "--stop-time",       "1",
            "--master",          master,         "--output-variable", "a.x",   "--output-variable", "b.x",
            "--output-variable", "a.sum"};
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), common.begin(), common.end());
            const ProgramResult r = run(system, more);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return r;
        };
        with({});
        const std::vector<std::string> whole = lines(readFile(path("out.csv")));
        const ProgramResult first = with({"--stop-time", "0.5", "--final-state-file", path("half.state")});
        EXPECT_THAT(first.out, HasSubstr("state at t = 0.5 s: " + path("half.state")));
        const ProgramResult rest = with({"--initial-state-file", path("half.state"), "--log-fmi-calls"});
        EXPECT_THAT(rest.out, HasSubstr("from 0.5 to 1 s"));
        const std::vector<std::string> continued = lines(readFile(path("out.csv")));
        ASSERT_EQ(continued.size(), 6u);  // the header and 0.5 to 1 s
        EXPECT_EQ(continued[0], whole[0]);
        for (size_t row = 1; row < continued.size(); ++row) EXPECT_EQ(continued[row], whole[row + 4]);
        for (const char* component : {"a: fmi2", "b: fmi3"}) {
            const std::vector<std::string> trace = lines(rest.err);
            bool restored = false;
            for (const std::string& line : trace) {
                if (line.rfind(component, 0) != 0) continue;
                if (line.find("SetFMUstate") != std::string::npos || line.find("SetFMUState") != std::string::npos) {
                    restored = true;
                } else if (line.find("DoStep") != std::string::npos) {
                    break;
                } else if (restored) {
                    EXPECT_TRUE(line.find("GetReal") == std::string::npos &&
                                line.find("GetFloat64") == std::string::npos)
                        << "read back after the restored state: " << line;
                }
            }
            EXPECT_TRUE(restored) << component;
        }
    }
}

// A checkpoint needs every component's state, and only this system's.
TEST_F(Master, CheckpointsNameTheComponentOrSystemTheyCannotServe) {
    const std::string system = ssd(gain("a", "testGain.fmu") + gain("b", "stateless.fmu"), {});
    // Under --interface-type me these components, which offer co-simulation only, run so.
    ProgramResult r;
    for (const std::vector<std::string>& interface :
         std::vector<std::vector<std::string>>{{}, {"--interface-type", "me"}}) {
        std::vector<std::string> args{"--final-state-file", path("s")};
        args.insert(args.end(), interface.begin(), interface.end());
        r = run(system, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("--final-state-file: b cannot serialize its state: "));
        EXPECT_THAT(r.err, HasSubstr("canGetAndSetFMUstate=\"true\" in its <CoSimulation>"));
        EXPECT_FALSE(fileExists(path("s")));
    }

    ASSERT_EQ(run(ssd(gain("a", "testGain.fmu"), {}), {"--stop-time", "0.1", "--final-state-file", path("s")}).exitCode,
              0);
    const std::string state = readFile(path("s"));
    writeFile(path("cut"), state.substr(0, state.size() - 1));
    writeFile(path("single"), "\x01\x02");
    const struct {
        std::string system;
        std::string file;
        const char* message;
    } cases[] = {
        {ssd(gain("other", "testGain.fmu"), {}), path("s"),
         "holds the component 'a' ({test-gain}) where the system has 'other' ({test-gain})"},
        {ssd(gain("a", "testGain3.fmu"), {}), path("s"), "where the system has 'a' ({test-gain3})"},
        {ssd(gain("a", "testGain.fmu") + gain("b", "testGain.fmu"), {}), path("s"), "holds 1 components, the system 2"},
        {ssd(gain("a", "testGain.fmu"), {}), path("cut"), "is not a whole system state"},
        {ssd(gain("a", "testGain.fmu"), {}), path("single"), "holds no system's state"},
    };
    // The integrated run checks the file as the co-simulation master does.
    for (const char* interface : {"cs", "me"})
        for (const auto& c : cases) {
            r = run(c.system, {"--initial-state-file", c.file, "--interface-type", interface});
            EXPECT_EQ(r.exitCode, 1) << c.message << " under " << interface;
            EXPECT_THAT(r.err, HasSubstr(c.message));
        }
    // A checkpoint at the stop time leaves nothing to run unless a later one is given.
    r = run(ssd(gain("a", "testGain.fmu"), {}), {"--initial-state-file", path("s"), "--stop-time", "0.1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("the state in " + path("s") + " holds t = 0.1 s, which is not before the stop time"));
}

// info shows the schedule of the master chosen.
TEST_F(Master, InfoShowsTheScheduleOfTheChosenMaster) {
    writeFile(path("SystemStructure.ssd"),
              ssd(gain("a", "testGain.fmu") + gain("b", "testGain.fmu"), {connection("a.y1", "b.u1")}));
    for (const auto& [master, shown] :
         {std::pair{"gauss-seidel", "Evaluation (Gauss-Seidel)"}, std::pair{"jacobi", "Evaluation (Jacobi)"}}) {
        const ProgramResult r =
            runProgram({SIMULATOR, "info", path("SystemStructure.ssd"), "--master", master}, path(""));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(shown));
    }
}

TEST_F(Master, AnFmuWithoutCoSimulationIsRefusedPointingToModelExchange) {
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
