// Systems run in Model Exchange (--interface-type me), by the built program:
// hand-made SSDs over testGainMe, the gain-and-sum model with a state, an
// event indicator and time events, which refuses a discrete input set in
// Continuous-Time Mode; loops and chains whose exact solutions are known,
// events of one component seen by all, and co-simulation components beside
// the integrated ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// A component with every variable of testGainMe as a connector, its bound values inline.
std::string component(const std::string& name, const std::string& source, const std::string& bound = "") {
    std::string xml = "<ssd:Component name=\"" + name + "\" source=\"" + source + "\"><ssd:Connectors>";
    for (const char* input : {"u1", "u2", "n"})
        xml += std::string("<ssd:Connector name=\"") + input + "\" kind=\"input\"/>";
    for (const char* output : {"y1", "y2", "sum", "x", "m", "count"})
        xml += std::string("<ssd:Connector name=\"") + output + "\" kind=\"output\"/>";
    xml += "</ssd:Connectors>";
    if (!bound.empty()) xml += parameterBindings(bound);
    return xml + "</ssd:Component>";
}

// testGain (co-simulation only) has no n, m or count.
std::string coSimulationGain(const std::string& name, const std::string& bound) {
    std::string xml = "<ssd:Component name=\"" + name + "\" source=\"testGain.fmu\"><ssd:Connectors>";
    for (const char* input : {"u1", "u2"}) xml += std::string("<ssd:Connector name=\"") + input + "\" kind=\"input\"/>";
    for (const char* output : {"y1", "y2", "sum", "x"})
        xml += std::string("<ssd:Connector name=\"") + output + "\" kind=\"output\"/>";
    return xml + "</ssd:Connectors>" + parameterBindings(bound) + "</ssd:Component>";
}

std::string ssd(const std::string& elements, const std::vector<std::string>& connections, double stop = 1,
                const std::string& connectors = "") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
        "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" "
        "xmlns:ssv=\"http://ssp-standard.org/SSP1/SystemStructureParameterValues\" version=\"1.0\" name=\"me\">"
        "<ssd:System name=\"Root\">";
    if (!connectors.empty()) xml += "<ssd:Connectors>" + connectors + "</ssd:Connectors>";
    xml += "<ssd:Elements>" + elements + "</ssd:Elements><ssd:Connections>";
    for (const std::string& c : connections) xml += c;
    char stopText[32];
    std::snprintf(stopText, sizeof stopText, "%.17g", stop);
    return xml + "</ssd:Connections></ssd:System><ssd:DefaultExperiment startTime=\"0\" stopTime=\"" + stopText +
           "\"/></ssd:SystemStructureDescription>\n";
}

class IntegratedSystems : public ::testing::Test {
protected:
    IntegratedSystems() : dir_("integrated-system-test-") {
        testFmu(dir_.path(), "testGainMe", TEST_GAIN_ME_SO);
        testFmu(dir_.path(), "testGain", TEST_GAIN_SO);
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    ProgramResult run(const std::string& system, std::vector<std::string> args) {
        writeFile(path("SystemStructure.ssd"), system);
        args.insert(args.begin(), {SIMULATOR, path("SystemStructure.ssd"), "--output-file", path("out.csv")});
        return runProgram(args, dir_.path());
    }

    ProgramResult info(const std::string& system) {
        writeFile(path("SystemStructure.ssd"), system);
        return runProgram({SIMULATOR, "info", path("SystemStructure.ssd")}, dir_.path());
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

// Loops of feedthrough solved at every evaluation, and chains ordered by
// variables: each value holds at every row, with either integrator. The
// loop through the state has the solution x = 1 - exp(-2t), which the
// integrated run reaches to the accuracy of its tolerance.
TEST_F(IntegratedSystems, LoopsAndChainsReachTheirExactSolutionsAtEveryRow) {
    const struct {
        const char* what;
        std::string elements;
        std::vector<std::string> connections;
        std::vector<std::string> extra;
        std::vector<std::pair<const char*, double>> expected;  // NAN: x = 1 - exp(-2t)
        bool loop;
    } cases[] = {
        {"an FMU fed by its own output: y1 = 0.5 y1 + 1",
         component("g", "testGainMe.fmu", real("k1", 0.5) + real("c", 1)),
         {connection("g.y1", "g.u1")},
         {},
         {{"g.y1", 2.0}},
         true},
        {"two FMUs in a loop: a.y1 = 0.5 b.y1 + 1, b.y1 = 0.5 a.y1",
         component("a", "testGainMe.fmu", real("k1", 0.5) + real("c", 1)) +
             component("b", "testGainMe.fmu", real("k1", 0.5)),
         {connection("a.y1", "b.u1"), connection("b.y1", "a.u1")},
         {},
         {{"a.y1", 4.0 / 3}, {"b.y1", 2.0 / 3}},
         true},
        // y1 = 2 y1 + 1: iterating y1 <- 2 y1 + 1 runs away from -1; Newton's method does not.
        {"a loop whose fixed-point iteration diverges: y1 = 2 y1 + 1",
         component("g", "testGainMe.fmu", real("k1", 2) + real("c", 1)),
         {connection("g.y1", "g.u1")},
         {},
         {{"g.y1", -1.0}},
         true},
        // No loop of variables, though one of components: the order is by variable.
        {"a chain through g twice: g.y1 = 2 * 3 + 1, h.y1 = g.y1 + 1, g.y2 = h.y1",
         component("g", "testGainMe.fmu", real("k1", 2) + real("c", 1)) +
             component("h", "testGainMe.fmu", real("c", 1)),
         {connection("g.y1", "h.u1"), connection("h.y1", "g.u2")},
         {"--start-value", "g.u1", "3"},
         {{"g.y1", 7}, {"h.y1", 8}, {"g.y2", 8}},
         false},
        {"an output feeding its own FMU's other input: g.y2 = -g.y1, g.sum = 0",
         component("g", "testGainMe.fmu", real("k2", -1) + real("c", 1)),
         {connection("g.y1", "g.u2")},
         {},
         {{"g.y2", -1}, {"g.sum", 0}, {"g.x", 0}},
         false},
        // sum = 0.5 sum + 1 - x, so der(x) = sum = 2 (1 - x).
        {"a loop through the state: der(x) = sum = 2 (1 - x)",
         component("g", "testGainMe.fmu", real("k1", 0.5) + real("k2", -1) + real("c", 1)),
         {connection("g.sum", "g.u1"), connection("g.x", "g.u2")},
         {},
         {{"g.x", NAN}},
         true},
    };
    for (const char* solver : {"cvode", "euler"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + solver);
            std::vector<std::string> args = c.extra;
            for (const auto& [name, value] : c.expected) args.insert(args.end(), {"--output-variable", name});
            const bool euler = std::string(solver) == "euler";
            args.insert(args.end(),
                        {"--interface-type", "me", "--solver", solver, "--output-interval", euler ? "0.001" : "0.1"});
            const ProgramResult r = run(ssd(c.elements, c.connections), args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_THAT(r.err, Not(HasSubstr("warning")));
            EXPECT_THAT(r.out, HasSubstr("integrated"));
            const InputTable table = results();
            ASSERT_EQ(table.rows(), euler ? 1001u : 11u);
            for (size_t row = 0; row < table.rows(); ++row)
                for (const auto& [name, value] : c.expected) {
                    const double t = table.time(row);
                    if (std::isnan(value))
                        // Euler's error at h = 0.001: about h t exp(-2t) < 4e-4.
                        EXPECT_NEAR(table.value(row, column(table, name)), 1 - std::exp(-2 * t), euler ? 4e-4 : 1e-5)
                            << name << " at t = " << t;
                    else
                        EXPECT_NEAR(table.value(row, column(table, name)), value, 1e-9 * std::fabs(value) + 1e-12)
                            << name << " at t = " << t;
                }
            EXPECT_EQ(info(ssd(c.elements, c.connections)).out.find("algebraic loop, solved with KINSOL at each") !=
                          std::string::npos,
                      c.loop);
        }
    }
}

TEST_F(IntegratedSystems, ALoopWithoutSolutionIsAnErrorNamingItsVariables) {
    const struct {
        std::string bound;
        std::string connection;
        const char* message;
    } cases[] = {
        // y1 = y1 + 1 holds for no y1.
        {real("k1", 1) + real("c", 1), connection("g.y1", "g.u1"), "the algebraic loop of g.y1 does not converge"},
        // m = n + 1 fed back to n: no integer settles it, and no solver takes integers.
        {"", connection("g.m", "g.n"), "through g.m -> g.n carries values that are not real"},
    };
    for (const auto& c : cases) {
        const ProgramResult r =
            run(ssd(component("g", "testGainMe.fmu", c.bound), {c.connection}), {"--interface-type", "me"});
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// a's state crosses its level at t = 0.55 (der(x) = c = 1): a state event of
// one component that every component sees. b has time events at every
// quarter. Each event has a row on both sides at its time, and the integer
// connection a.count -> b.n, which cannot be set in Continuous-Time Mode
// (testGainMe refuses that), carries its new value in the event iteration,
// through b's feedthrough to b.m in the same iteration.
TEST_F(IntegratedSystems, EventsOfAnyComponentAreLocatedForAllWithRowsOnBothSides) {
    const std::string system = ssd(component("a", "testGainMe.fmu", real("c", 1) + real("level", 0.55)) +
                                       component("b", "testGainMe.fmu", real("tick", 0.25)),
                                   {connection("a.count", "b.n"), connection("a.x", "b.u1")});
    for (const char* solver : {"cvode", "euler"}) {
        SCOPED_TRACE(solver);
        const bool euler = std::string(solver) == "euler";
        const ProgramResult r = run(
            system, {"--interface-type", "me", "--solver", solver, "--output-interval", "0.1", "--output-variable",
                     "a.x", "--output-variable", "b.m", "--output-variable", "b.count", "--output-variable", "b.x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const InputTable table = results();
        std::vector<std::pair<double, double>> pairs;  // (time, b.m) of rows at the same time as the next
        std::vector<double> ticks;
        for (size_t row = 0; row + 1 < table.rows(); ++row) {
            if (table.time(row) != table.time(row + 1)) continue;
            pairs.push_back({table.time(row), table.value(row, 1)});
            if (table.value(row + 1, 2) == table.value(row, 2) + 1) ticks.push_back(table.time(row));
            // b integrates a.x = t: b.x = t^2 / 2 on both sides of every event (Euler: less h t / 2).
            EXPECT_NEAR(table.value(row, 3), table.time(row) * table.time(row) / 2, euler ? 0.051 : 1e-4);
            EXPECT_EQ(table.value(row, 3), table.value(row + 1, 3));
        }
        ASSERT_EQ(pairs.size(), 5u);  // b's ticks at 0.25, 0.5, 0.75 and 1, a's crossing at 0.55
        EXPECT_THAT(ticks, ::testing::ElementsAre(0.25, 0.5, 0.75, 1.0));
        // a's crossing, located within the tolerance, moves b.m = a.count + 1 from 1 to 2.
        size_t crossing = 0;
        for (size_t row = 0; row + 1 < table.rows(); ++row)
            if (table.value(row, 1) == 1 && table.value(row + 1, 1) == 2) crossing = row;
        EXPECT_NEAR(table.time(crossing), 0.55, 1e-6);
        EXPECT_EQ(table.time(crossing), table.time(crossing + 1));
        EXPECT_NEAR(table.value(crossing, 0), 0.55, 1e-6);
        EXPECT_EQ(table.value(table.rows() - 1, 1), 2);
    }
}

// A component that offers only co-simulation (testGain), and one that is
// asked to run so: each steps at the communication points with its output
// held between them, so that the integrated a sees s.x(t) = t one step late:
// a.x(t_k) = sum over j < k of h t_j = h^2 k (k - 1) / 2, both ways the same.
// The other way, s2 steps with a's value at the end of its step.
TEST_F(IntegratedSystems, CoSimulationComponentsStepBesideTheIntegratedOnesWithTheirOutputsHeld) {
    const struct {
        const char* what;
        std::string s;
        std::vector<std::string> extra;
    } cases[] = {
        {"co-simulation only", coSimulationGain("s", real("c", 1)), {}},
        {"asked to run as co-simulation", component("s", "testGainMe.fmu", real("c", 1)), {"--interface-type", "s=cs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // s.x integrates its constant sum 1; a integrates s.x; s2 integrates a.x.
        const std::string system = ssd(c.s + component("a", "testGainMe.fmu") + coSimulationGain("s2", ""),
                                       {connection("s.x", "a.u1"), connection("a.x", "s2.u1")});
        std::vector<std::string> args = {"--interface-type",  "me",  "--output-interval", "0.1",
                                         "--output-variable", "s.x", "--output-variable", "a.x",
                                         "--output-variable", "s2.x"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = run(system, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("3 components (1 integrated"));
        const InputTable table = results();
        ASSERT_EQ(table.rows(), 11u);
        double s2 = 0;
        for (size_t k = 0; k < table.rows(); ++k) {
            const double h = 0.1;
            EXPECT_NEAR(table.value(k, 0), h * k, 1e-12) << "s.x at row " << k;
            EXPECT_NEAR(table.value(k, 1), h * h * k * (k - 1.0) / 2, 1e-9) << "a.x at row " << k;
            EXPECT_NEAR(table.value(k, 2), s2, 1e-9) << "s2.x at row " << k;
            s2 += h * h * h * (k + 1.0) * k / 2;  // s2 steps with a.x at the step's end
        }
    }
    // The command line decides over the SSD's implementation attribute, which files written for other tools set.
    std::string a = component("a", "testGainMe.fmu");
    a.insert(a.find(" source="), " implementation=\"CoSimulation\"");
    const ProgramResult described = info(ssd(coSimulationGain("s", "") + a, {connection("s.x", "a.u1")}));
    EXPECT_THAT(described.out, HasSubstr("integrated under one integrator: a\n"));
    EXPECT_THAT(described.out, HasSubstr("co-simulation, stepped at the communication points"));
    EXPECT_THAT(described.out, HasSubstr("exchanged in the event iteration only:\n    s.x -> a.u1"));

    // Co-simulation components in a cycle of feedthrough step once per point: the run says where it lags.
    const ProgramResult cycle =
        run(ssd(coSimulationGain("p", real("k1", 0.5)) + coSimulationGain("q", real("k1", 0.5)) +
                    component("a", "testGainMe.fmu"),
                {connection("p.y1", "q.u1"), connection("q.y1", "p.u1"), connection("q.y1", "a.u1")}),
            {"--interface-type", "me"});
    ASSERT_EQ(cycle.exitCode, 0) << cycle.err;
    EXPECT_THAT(cycle.err, HasSubstr("of co-simulation components steps once per point in the order given"));
}

// A run continued from a checkpoint gives the uninterrupted run's rows:
// integrated components with states, an event of each (a's crossing, b's
// ticks) and a discrete connection, alone and beside a co-simulation
// component whose held output comes from the file and is not read back after
// its restored state. Bit for bit under Euler, and under CVODE where the
// co-simulation component's steps restart it at every point; within 1e-5
// relative where only the continued run restarts CVODE at the checkpoint
// (of at least 1, for values near zero, where CVODE's absolute tolerance of
// 1e-6 decides).
TEST_F(IntegratedSystems, ContinuingFromACheckpointEqualsOneRun) {
    const std::string integrated = component("a", "testGainMe.fmu", real("c", 1) + real("level", 0.6)) +
                                   component("b", "testGainMe.fmu", real("tick", 0.25));
    const std::vector<std::string> connections{connection("a.count", "b.n"), connection("a.x", "b.u1")};
    std::vector<std::string> withCoSimulation = connections;
    withCoSimulation.push_back(connection("s.x", "a.u2"));
    const struct {
        const char* what;
        std::string system;
        const char* first;  // the first column
        bool coSimulation;
    } cases[] = {
        {"integrated only", ssd(integrated, connections), "a.y1", false},
        {"beside co-simulation", ssd(coSimulationGain("s", real("c", 1)) + integrated, withCoSimulation), "s.x", true},
    };
    for (const auto& c : cases)
        for (const char* solver : {"cvode", "euler"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + solver);
            const bool exact = std::string(solver) == "euler" || c.coSimulation;
            const std::vector<std::string> common{"--interface-type",  "me",    "--solver",          solver,
                                                  "--output-interval", "0.125", "--output-variable", c.first,
                                                  "--output-variable", "a.x",   "--output-variable", "b.m",
                                                  "--output-variable", "b.x",   "--output-variable", "b.count"};
            auto with = [&](std::vector<std::string> more) {
                more.insert(more.begin(), common.begin(), common.end());
                const ProgramResult r = run(c.system, more);
                EXPECT_EQ(r.exitCode, 0) << r.err;
                return r;
            };
            with({});
            const InputTable whole = results();
            const ProgramResult first = with({"--stop-time", "0.375", "--final-state-file", path("part.state")});
            EXPECT_THAT(first.out, HasSubstr("state at t = 0.375 s: " + path("part.state")));
            const ProgramResult rest = with({"--initial-state-file", path("part.state"), "--log-fmi-calls"});
            EXPECT_THAT(rest.out, HasSubstr("from 0.375 to 1 s"));
            const InputTable continued = results();
            size_t from = 0;
            while (from < whole.rows() && whole.time(from) < 0.375) ++from;
            ASSERT_EQ(continued.rows(), whole.rows() - from);
            for (size_t row = 0; row < continued.rows(); ++row)
                for (size_t column = 0; column <= 5; ++column) {
                    const double expected = column == 0 ? whole.time(from + row) : whole.value(from + row, column - 1);
                    const double got = column == 0 ? continued.time(row) : continued.value(row, column - 1);
                    if (exact)
                        EXPECT_EQ(got, expected) << "row " << row << ", column " << column;
                    else
                        EXPECT_NEAR(got, expected, 1e-5 * std::max(std::abs(expected), 1.0))
                            << "row " << row << ", column " << column;
                }
            // b ticked at 0.25 before the checkpoint and at 0.5, 0.75 and 1 after it, a crossed its level once.
            EXPECT_EQ(continued.value(continued.rows() - 1, 4), 4);
            EXPECT_EQ(continued.value(continued.rows() - 1, 2), 2);
            if (!c.coSimulation) continue;
            bool restored = false;
            for (const std::string& line : lines(rest.err)) {
                if (line.rfind("s: fmi2", 0) != 0) continue;
                if (line.find("SetFMUstate") != std::string::npos) {
                    restored = true;
                } else if (line.find("DoStep") != std::string::npos) {
                    break;
                } else if (restored) {
                    EXPECT_EQ(line.find("GetReal"), std::string::npos)
                        << "read back after the restored state: " << line;
                }
            }
            EXPECT_TRUE(restored);
        }
}

// What the plan resolves holds at every evaluation of the right-hand side:
// a root input read from a file and interpolated at each evaluation, passed
// through a linear transformation into a nested system, whose own binding
// sets its component's parameter; its output comes back out as the root's.
TEST_F(IntegratedSystems, NestedSystemsTransformationsBindingsAndInputsHoldInEveryEvaluation) {
    // g.y1 = k1 (2 u + 1) with k1 = 3 bound by sub, u = t: der(x) = 6 t + 3, x = 3 t^2 + 3 t.
    const std::string system =
        ssd("<ssd:System name=\"sub\"><ssd:Connectors><ssd:Connector name=\"v\" kind=\"input\"><ssc:Real/>"
            "</ssd:Connector><ssd:Connector name=\"w\" kind=\"output\"><ssc:Real/></ssd:Connector></ssd:Connectors>"
            "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
            "name=\"p\"><ssv:Parameters>" +
                real("g.k1", 3) +
                "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
                "</ssd:ParameterBindings><ssd:Elements>" +
                component("g", "testGainMe.fmu") + "</ssd:Elements><ssd:Connections>" + connection("v", "g.u1") +
                connection("g.y1", "w") + "</ssd:Connections></ssd:System>",
            {"<ssd:Connection startConnector=\"u\" endElement=\"sub\" endConnector=\"v\">"
             "<ssc:LinearTransformation factor=\"2\" offset=\"1\"/></ssd:Connection>",
             "<ssd:Connection startElement=\"sub\" startConnector=\"w\" endConnector=\"y\"/>"},
            1,
            "<ssd:Connector name=\"u\" kind=\"input\"><ssc:Real/></ssd:Connector>"
            "<ssd:Connector name=\"y\" kind=\"output\"><ssc:Real/></ssd:Connector>");
    writeFile(path("in.csv"), "time,u\n0,0\n1,1\n");
    const ProgramResult r = run(system, {"--interface-type", "me", "--input-file", path("in.csv"), "--output-interval",
                                         "0.125", "--output-variable", "y", "--output-variable", "sub.g.x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const InputTable table = results();
    ASSERT_EQ(table.rows(), 9u);
    for (size_t row = 0; row < table.rows(); ++row) {
        const double t = table.time(row);
        EXPECT_NEAR(table.value(row, 0), 6 * t + 3, 1e-12) << "y at t = " << t;
        EXPECT_NEAR(table.value(row, 1), 3 * t * t + 3 * t, 1e-5) << "sub.g.x at t = " << t;
    }
}

// simpleThermal of both FMI versions (the 3.0 face refuses every set its
// state does not allow) held by a proportional controller of FMI 2.0:
// u = 40 - 2 y, so y = 20 - 10 exp(-2t) from 10 degC.
TEST_F(IntegratedSystems, SimpleThermalOfEitherVersionUnderAControllerFollowsTheExactSolution) {
    std::vector<std::pair<std::string, std::string>> archives = {{"FMI 2.0", FMU_ARCHIVE}};
#ifdef SIMPLETHERMAL3_ARCHIVE
    archives.push_back({"FMI 3.0", SIMPLETHERMAL3_ARCHIVE});
#endif
    for (const auto& [version, archive] : archives) {
        SCOPED_TRACE(version);
        writeFile(path("room.fmu"), readFile(archive));
        const std::string room =
            "<ssd:Component name=\"room\" source=\"room.fmu\"><ssd:Connectors><ssd:Connector name=\"u\" "
            "kind=\"input\"/><ssd:Connector name=\"y\" kind=\"output\"/></ssd:Connectors>"
            "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
            "name=\"p\"><ssv:Parameters>" +
            real("capacitorInitialTemperature", 10) +
            "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
            "</ssd:ParameterBindings></ssd:Component>";
        const ProgramResult r =
            run(ssd(room + component("control", "testGainMe.fmu", real("k1", -2) + real("c", 40)),
                    {connection("room.y", "control.u1"), connection("control.sum", "room.u")}),
                {"--interface-type", "me", "--output-interval", "0.1", "--output-variable", "room.y"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const InputTable table = results();
        ASSERT_EQ(table.rows(), 11u);
        for (size_t row = 0; row < table.rows(); ++row)
            EXPECT_NEAR(table.value(row, 0), 20 - 10 * std::exp(-2 * table.time(row)), 1e-4)
                << "t = " << table.time(row);
    }
}

// heatedRoom.ssp, the example system, in Model Exchange against its
// co-simulation at a step a hundredth of its own: the same temperatures and
// heat flows to the co-simulation's error, the setpoint's steps as events,
// and the controller's limit switches located as state events, each with a
// row on both sides (where the demand meets the limit, so both sides show it).
TEST_F(IntegratedSystems, HeatedRoomInModelExchangeMatchesItsCoSimulationAtASmallStep) {
#ifndef HEATED_ROOM_SSP
    GTEST_SKIP() << "the build packs no heatedRoom.ssp";
#else
    ProgramResult r = runProgram({SIMULATOR, HEATED_ROOM_SSP, "--interface-type", "me", "--input-file",
                                  HEATED_ROOM_SETPOINT, "--output-file", path("me.csv")},
                                 path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("2 components (2 integrated"));
    r = runProgram({SIMULATOR, HEATED_ROOM_SSP, "--input-file", HEATED_ROOM_SETPOINT, "--output-interval", "0.0001",
                    "--output-file", path("cs.csv")},
                   path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const InputTable me = InputTable::read(path("me.csv"), InputTable::Cells::Results);
    const InputTable cs = InputTable::read(path("cs.csv"), InputTable::Cells::Results);
    const size_t temperature = column(me, "temperature");
    const size_t heatFlow = column(me, "heatFlow");
    std::vector<double> events;
    for (size_t row = 0; row + 1 < me.rows(); ++row)
        if (me.time(row) == me.time(row + 1)) events.push_back(me.time(row));
    // The setpoint's steps at 1 and 6 s, and after each the controller leaving its limit.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], 1.0);
    EXPECT_GT(events[1], 1.0);
    EXPECT_LT(events[1], 6.0);
    EXPECT_EQ(events[2], 6.0);
    EXPECT_GT(events[3], 6.0);
    for (size_t row = 0; row + 1 < me.rows(); ++row) {
        const double t = me.time(row);
        if (t != me.time(row + 1) || t == 1.0 || t == 6.0) continue;
        EXPECT_EQ(me.value(row, heatFlow), me.value(row + 1, heatFlow)) << "the limit switch at t = " << t;
    }
    // The output points away from the events, against the co-simulation's
    // rows at the same times (every hundredth). Its heat flow at the start is
    // left out: it is what the controller's outputs hold before its first step.
    size_t compared = 0;
    for (size_t row = 1; row < me.rows(); ++row) {
        const double t = me.time(row);
        if (std::find(events.begin(), events.end(), t) != events.end()) continue;
        const size_t at = static_cast<size_t>(std::llround(t / 0.0001));
        if (at >= cs.rows() || std::fabs(cs.time(at) - t) > 1e-9) continue;
        EXPECT_NEAR(me.value(row, temperature), cs.value(at, temperature), 2e-3) << "t = " << t;
        EXPECT_NEAR(me.value(row, heatFlow), cs.value(at, heatFlow), 1e-2) << "t = " << t;
        ++compared;
    }
    EXPECT_GT(compared, 1000u);
#endif
}

TEST_F(IntegratedSystems, ComponentInterfacesThatCannotBeAreRefused) {
    testFmu(path(""), "testBall", TEST_BALL_SO);  // Model Exchange only
    const std::string gain = ssd(component("g", "testGainMe.fmu"), {});
    const std::string ball =
        ssd("<ssd:Component name=\"ball\" source=\"testBall.fmu\"><ssd:Connectors><ssd:Connector name=\"h\" "
            "kind=\"output\"/></ssd:Connectors></ssd:Component>",
            {});
    const struct {
        const std::string& system;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {gain,
         {"--interface-type", "me", "--interface-type", "nope=cs"},
         2,
         "the system has no component named 'nope'"},
        {gain, {"--interface-type", "g=cs"}, 2, "needs --interface-type me"},
        {gain, {"--interface-type", "g=me"}, 2, "a component can be asked to run as cs only"},
        {ball,
         {"--interface-type", "me", "--interface-type", "ball=cs"},
         1,
         "is to run as co-simulation, which it does not offer"},
        // A checkpoint needs the state calls of the interface each component runs in.
        {ball,
         {"--interface-type", "me", "--final-state-file", path("s")},
         1,
         "does not declare canGetAndSetFMUstate=\"true\" in its <ModelExchange>"},
        {gain,
         {"--interface-type", "me", "--interface-type", "g=cs", "--final-state-file", path("s")},
         1,
         "does not declare canGetAndSetFMUstate=\"true\" in its <CoSimulation>"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = run(c.system, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

}  // namespace
