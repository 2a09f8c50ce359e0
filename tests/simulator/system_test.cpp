// Reading systems: hand-made SSDs of both versions, one rule or pitfall each,
// over FMUs that hold a model description alone (reading needs no binary),
// packed by the test into folders and .ssp archives; and systems of the
// reference FMUs (label shared).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"
#include "simulator/system/plan.h"
#include "simulator/system/system_info.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The sending side, a description without a binary. y is in degC and depends on x: FMI 2.0 counts
// variables from 1, so index 6 is x. An empty dependencies list means none, while a missing one
// leaves them open. Mode numbers its items off 1 and on 2.
const char* const kSourceFmu = R"(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="source" guid="{source}">
  <CoSimulation modelIdentifier="source"/>
  <UnitDefinitions>
    <Unit name="degC"><BaseUnit K="1" offset="273.15"/></Unit>
  </UnitDefinitions>
  <TypeDefinitions>
    <SimpleType name="Mode"><Enumeration><Item name="off" value="1"/><Item name="on" value="2"/></Enumeration></SimpleType>
  </TypeDefinitions>
  <ModelVariables>
    <ScalarVariable name="y" valueReference="1" causality="output"><Real unit="degC"/></ScalarVariable>
    <ScalarVariable name="n" valueReference="2" causality="output" variability="discrete"><Integer/></ScalarVariable>
    <ScalarVariable name="flag" valueReference="3" causality="output" variability="discrete"><Boolean/></ScalarVariable>
    <ScalarVariable name="mode" valueReference="4" causality="output" variability="discrete"><Enumeration declaredType="Mode"/></ScalarVariable>
    <ScalarVariable name="cp" valueReference="5" causality="calculatedParameter" variability="fixed"><Real/></ScalarVariable>
    <ScalarVariable name="x" valueReference="6" causality="input"><Real start="0"/></ScalarVariable>
  </ModelVariables>
  <ModelStructure>
    <Outputs>
      <Unknown index="1" dependencies="6"/><Unknown index="2" dependencies=""/><Unknown index="3"/><Unknown index="4"/>
    </Outputs>
    <InitialUnknowns><Unknown index="1" dependencies="6"/><Unknown index="5"/></InitialUnknowns>
  </ModelStructure>
</fmiModelDescription>
)";

// The receiving side. u is in K, so feeding it from the source's degC needs a conversion. State
// numbers its items idle 0 and busy 5, unlike the source's Mode, so a mapping that mixed up names
// and numbers would show. p.e[2] is one scalar whose name merely looks like an array element, and
// k, len and state are fixed parameters to bind.
const char* const kSinkFmu = R"(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="sink" guid="{sink}">
  <CoSimulation modelIdentifier="sink"/>
  <UnitDefinitions>
    <Unit name="K"><BaseUnit K="1"/></Unit>
    <Unit name="m"><BaseUnit m="1"/></Unit>
  </UnitDefinitions>
  <TypeDefinitions>
    <SimpleType name="State"><Enumeration><Item name="idle" value="0"/><Item name="busy" value="5"/></Enumeration></SimpleType>
  </TypeDefinitions>
  <ModelVariables>
    <ScalarVariable name="u" valueReference="1" causality="input"><Real unit="K" start="0"/></ScalarVariable>
    <ScalarVariable name="k" valueReference="2" causality="parameter" variability="fixed"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="ni" valueReference="3" causality="input" variability="discrete"><Integer start="0"/></ScalarVariable>
    <ScalarVariable name="bi" valueReference="4" causality="input" variability="discrete"><Boolean start="false"/></ScalarVariable>
    <ScalarVariable name="ei" valueReference="5" causality="input" variability="discrete"><Enumeration declaredType="State" start="0"/></ScalarVariable>
    <ScalarVariable name="p.e[2]" valueReference="6" causality="parameter" variability="fixed"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="y" valueReference="7" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="len" valueReference="8" causality="parameter" variability="fixed"><Real unit="m" start="0"/></ScalarVariable>
    <ScalarVariable name="state" valueReference="9" causality="parameter" variability="fixed"><Enumeration declaredType="State" start="0"/></ScalarVariable>
  </ModelVariables>
  <ModelStructure><Outputs><Unknown index="7"/></Outputs></ModelStructure>
</fmiModelDescription>
)";

// An FMI 3.0 model, where dependencies are value references and not positions: y depends on
// references 1 and 2, which are u and f. The initial unknown has no dependencies attribute at all.
// u has an alias, and none of the variables has a unit.
const char* const kFmi3Fmu = R"(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="3.0" modelName="three" instantiationToken="{three}">
  <CoSimulation modelIdentifier="three"/>
  <ModelVariables>
    <Float64 name="u" valueReference="1" causality="input" start="0"><Alias name="u_alias"/></Float64>
    <Float32 name="f" valueReference="2" causality="input" start="0"/>
    <UInt64 name="N" valueReference="3" causality="structuralParameter" variability="fixed" start="2"/>
    <Float64 name="y" valueReference="4" causality="output"/>
    <Int64 name="i" valueReference="5" causality="input" variability="discrete" start="0"/>
  </ModelVariables>
  <ModelStructure>
    <Output valueReference="4" dependencies="1 2"/>
    <InitialUnknown valueReference="4"/>
  </ModelStructure>
</fmiModelDescription>
)";

// Each test runs once per SSP version given at the instantiation, with a new temporary folder that
// already holds three FMUs under resources. read() and failure() write the SSD into that folder,
// so sources such as resources/a.fmu resolve from the SSD's own place; the free helpers below
// build the XML fragments that ssd() wraps into a document.
class SystemTest : public ::testing::TestWithParam<const char*> {
protected:
    SystemTest() : dir_("system-test-") {
        writeZip(path("resources/a.fmu"), {{"modelDescription.xml", kSourceFmu}});
        writeZip(path("resources/b.fmu"), {{"modelDescription.xml", kSinkFmu}});
        writeZip(path("resources/c.fmu"), {{"modelDescription.xml", kFmi3Fmu}});
    }

    // Gives the full path of a file in the test's folder and makes the folder in front of it.
    // mkdir's result is ignored, since the folder often exists already. It makes one level: for
    // x/y/f the folder x has to be there first.
    std::string path(const std::string& name) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) ::mkdir((dir_.path() + "/" + name.substr(0, slash)).c_str(), 0700);
        return dir_.path() + "/" + name;
    }

    const std::string version() const { return GetParam(); }

    // An SSD of the test's version: `system` inside the root ssd:System
    // (named Root), `after` after it (units, default experiment).
    std::string ssd(const std::string& system, const std::string& after = "") const {
        return ssdOf(version(), system, after);
    }
    // The same in the other version: one package may mix them.
    std::string otherSsd(const std::string& system) const {
        return ssdOf(version() == "1.0" ? "2.0" : "1.0", system, "");
    }
    // Both versions use the same SSP1 namespace URIs here and differ in the version attribute. The
    // root declares the ssc, ssv and ssm prefixes too, so that fragments can use them without a
    // declaration. The arguments are pasted in as they are and must be well-formed XML.
    static std::string ssdOf(const std::string& version, const std::string& system, const std::string& after) {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<ssd:SystemStructureDescription xmlns:ssd="http://ssp-standard.org/SSP1/SystemStructureDescription"
    xmlns:ssc="http://ssp-standard.org/SSP1/SystemStructureCommon"
    xmlns:ssv="http://ssp-standard.org/SSP1/SystemStructureParameterValues"
    xmlns:ssm="http://ssp-standard.org/SSP1/SystemStructureParameterMapping" version=")" +
               version + R"(" name="test">
  <ssd:System name="Root">
)" + system + R"(
  </ssd:System>
)" + after + R"(
</ssd:SystemStructureDescription>
)";
    }

    // A later call with the same name overwrites the file, so a loop over cases can use one
    // folder. The name matters: messages carry it, and tests look for SystemStructure.ssd.
    ssp::Plan read(const std::string& text, const std::string& name = "SystemStructure.ssd") {
        writeFile(path(name), text);
        return ssp::readPlan(path(name));
    }

    // The message of the Failure reading throws, or "" when it reads.
    std::string failure(const std::string& text) {
        // Exceptions of other types are not caught and fail the test, so an unexpected one is not
        // mistaken for a proper refusal.
        try {
            read(text);
        } catch (const Failure& e) {
            return e.what();
        }
        // An SSD that reads gives the empty string, in which no expected part is found; an error
        // case that stops failing therefore fails its test.
        return "";
    }

    TempDir dir_;
};

// Components a (source.fmu) and b (sink.fmu) with the connectors `aConnectors` and `bConnectors`.
std::string components(const std::string& aConnectors, const std::string& bConnectors, const std::string& bRest = "") {
    // Returns a complete Elements block with both components. bRest goes into component b behind
    // its connectors, the place for that component's own bindings.
    return R"(<ssd:Elements>
      <ssd:Component name="a" source="resources/a.fmu"><ssd:Connectors>)" +
           aConnectors + R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="b" source="resources/b.fmu"><ssd:Connectors>)" +
           bConnectors + "</ssd:Connectors>" + bRest + R"(</ssd:Component>
    </ssd:Elements>)";
}

std::string connector(const std::string& name, const std::string& kind, const std::string& type = "") {
    // type is the XML of a type element, such as a Real with a unit; left empty, reading has to
    // find the type elsewhere. Names are pasted in unescaped.
    return "<ssd:Connector name=\"" + name + "\" kind=\"" + kind + "\">" + type + "</ssd:Connector>";
}

// An empty element name leaves the attribute out, which makes the connector one of the system's
// own. inner holds transformations; more holds further attributes and must start with a space, as
// it follows a closing quote.
std::string connection(const std::string& startElement, const std::string& start, const std::string& endElement,
                       const std::string& end, const std::string& inner = "", const std::string& more = "") {
    std::string text = "<ssd:Connection";
    if (!startElement.empty()) text += " startElement=\"" + startElement + "\"";
    text += " startConnector=\"" + start + "\"";
    if (!endElement.empty()) text += " endElement=\"" + endElement + "\"";
    text += " endConnector=\"" + end + "\"" + more + ">" + inner + "</ssd:Connection>";
    return text;
}

std::string connections(const std::string& list) { return "<ssd:Connections>" + list + "</ssd:Connections>"; }

// Uses the ssv prefix without declaring it, so it works inside an SSD that does and not as a file
// of its own. The set has its own version attribute, apart from that of the SSD.
std::string parameterSet(const std::string& parameters, const std::string& version) {
    return "<ssv:ParameterSet version=\"" + version + "\" name=\"set\"><ssv:Parameters>" + parameters +
           "</ssv:Parameters></ssv:ParameterSet>";
}

// attributes is pasted right behind the element name and so must start with a space. The mapping
// comes after the values, as their sibling.
std::string inlineBinding(const std::string& parameters, const std::string& version, const std::string& attributes = "",
                          const std::string& mapping = "") {
    return "<ssd:ParameterBinding" + attributes + "><ssd:ParameterValues>" + parameterSet(parameters, version) +
           "</ssd:ParameterValues>" + mapping + "</ssd:ParameterBinding>";
}

std::string bindings(const std::string& list) { return "<ssd:ParameterBindings>" + list + "</ssd:ParameterBindings>"; }

// The value stays text, so a test chooses its exact spelling. Real is used in sets of both
// versions, although 2.0 also has Float64.
std::string real(const std::string& name, const std::string& value, const std::string& unit = "") {
    return "<ssv:Parameter name=\"" + name + "\"><ssv:Real value=\"" + value + "\"" +
           (unit.empty() ? "" : " unit=\"" + unit + "\"") + "/></ssv:Parameter>";
}

// A value in base units is factor * value + offset: 32 degF is 32 * 0.5556 + 255.3722 = 273.15 K.
// Units convert when their base units agree, as degC, degF and K do, or mm and m. The block goes
// into an SSD behind the root system.
const char* const kUnits = R"(<ssd:Units>
    <ssc:Unit name="degC"><ssc:BaseUnit K="1" offset="273.15"/></ssc:Unit>
    <ssc:Unit name="degF"><ssc:BaseUnit K="1" factor="0.5555555555555556" offset="255.37222222222223"/></ssc:Unit>
    <ssc:Unit name="K"><ssc:BaseUnit K="1"/></ssc:Unit>
    <ssc:Unit name="m"><ssc:BaseUnit m="1"/></ssc:Unit>
    <ssc:Unit name="mm"><ssc:BaseUnit m="1" factor="0.001"/></ssc:Unit>
  </ssd:Units>)";

// The reference points into the plan, so the plan has to outlive it; a plan returned by read()
// must be stored first. The first match is returned, and a missing one throws, which ends the test
// with the target's name.
const ssp::PlanConnection& into(const ssp::Plan& plan, const std::string& target) {
    for (const ssp::PlanConnection& c : plan.connections)
        if (plan.nameOf(c.target) == target) return c;
    throw std::runtime_error("no connection into " + target);
}

// Returns a pointer into the plan, or null, which a test also uses to show that nothing was bound.
// Names are looked up through the indices in the binding, so a value bound by alias is found under
// the variable's main name. With two components of the same name the first match wins.
const ssp::PlanBinding* bound(const ssp::Plan& plan, const std::string& name) {
    for (const ssp::PlanBinding& b : plan.bindings) {
        const ssp::PlanComponent& c = plan.components[b.component];
        if (c.name + "." + c.model.variables[b.variable].name == name) return &b;
    }
    return nullptr;
}

// GoogleTest accepts letters, digits and underscores in these suffixes, so the version with its
// dot cannot serve as one; its first character picks the name.
INSTANTIATE_TEST_SUITE_P(Versions, SystemTest, ::testing::Values("1.0", "2.0"),
                         [](const auto& info) { return info.param[0] == '1' ? "Ssp1" : "Ssp2"; });

// ---- errors: each names the file and line, the element and the connector ----

TEST_P(SystemTest, ErrorsNameFileLineElementAndConnector) {
    const std::string aY = connector("y", "output");
    const std::string bU = connector("u", "input");
    const struct {
        const char* name;
        // Some faults rest on the FMUs and not on the SSD alone: n is an Integer, read as Int32,
        // against the Float64 u; "on" is an item of the source's Mode and not of the sink's State;
        // the descriptions offer CoSimulation, so ModelExchange is refused; and k does exist in
        // b's FMU, which earns the longer hint.
        std::string system;
        std::vector<std::string> message;  // each a part of it
    } cases[] = {
        {"UnknownElement",
         components(aY, bU) + connections(connection("a", "y", "nope", "u")),
         {"SystemStructure.ssd:", "no element is named nope"}},
        {"UnknownConnector",
         components(aY, bU) + connections(connection("a", "y", "b", "w")),
         {"element b has no connector w"}},
        {"UndeclaredVariable",
         components(aY, bU) + connections(connection("a", "y", "b", "k")),
         {"element b has no connector k (its FMU has such a variable; declare it as a connector)"}},
        {"UnknownSystemConnector",
         components(aY, bU) + connections(connection("", "in", "b", "u")),
         {"system Root has no connector in"}},
        {"OutputToParameter",
         components(aY, bU + connector("k", "parameter")) + connections(connection("a", "y", "b", "k")),
         {"an illegal pair of kinds, element output a.y and element parameter b.k"}},
        {"SystemInputToParameter",
         "<ssd:Connectors>" + connector("in", "input") + "</ssd:Connectors>" +
             components(aY, connector("k", "parameter")) + connections(connection("", "in", "b", "k")),
         {"an illegal pair of kinds, system input in and element parameter b.k"}},
        {"InputToInput",
         components(connector("x", "input"), bU) + connections(connection("a", "x", "b", "u")),
         {"an illegal pair of kinds"}},
        {"FanIn",
         "<ssd:Connectors>" + connector("in", "input") + "</ssd:Connectors>" + components(aY, bU) +
             connections(connection("a", "y", "b", "u") + connection("", "in", "b", "u")),
         {"two sources for one input: b.u is fed by a.y (", "SystemStructure.ssd:", ") and by in"}},
        {"TypeMismatch",
         components(connector("n", "output"), bU) + connections(connection("a", "n", "b", "u")),
         {"connection a.n - b.u: a type mismatch: a.n is Int32, b.u is Float64"}},
        {"ConnectorTypeAgainstItsVariable",
         components(aY, connector("u", "input", "<ssc:Integer/>")) + connections(connection("a", "y", "b", "u")),
         {"component b, connector u: a type mismatch: the connector is Int32, its variable Float64"}},
        {"ConnectorKindAgainstItsVariable",
         components(aY, connector("k", "input")) + connections(connection("a", "y", "b", "k")),
         {"component b, connector k: kind input, but its variable has causality parameter"}},
        {"IncompatibleUnits",
         "<ssd:Connectors>" + connector("len", "output", "<ssc:Real unit=\"m\"/>") + "</ssd:Connectors>" +
             components(aY, bU) + connections(connection("a", "y", "", "len")),
         {"connection a.y -> len: the units degC and m have different base units"}},
        {"LinearTransformationOfIntegers",
         "<ssd:Connectors>" + connector("n", "output") + "</ssd:Connectors>" +
             components(connector("n", "output"), bU) +
             connections(connection("a", "n", "", "n", "<ssc:LinearTransformation factor=\"2\"/>")),
         {"a LinearTransformation on a connection of Int32 values"}},
        {"TwoTransformations",
         components(aY, bU) +
             connections(
                 connection("a", "y", "b", "u", "<ssc:LinearTransformation factor=\"2\"/><ssc:LinearTransformation/>")),
         {"a second transformation on one connection"}},
        {"BindingToAnOutput",
         components(aY, bU) + bindings(inlineBinding(real("b.y", "1"), version())),
         {"parameter b.y: b.y can never be set (causality output, variability continuous, initial calculated)"}},
        {"BindingOfAnotherType",
         components(aY, bU) +
             bindings(
                 inlineBinding("<ssv:Parameter name=\"b.k\"><ssv:Boolean value=\"true\"/></ssv:Parameter>", version())),
         {"a type mismatch: b.k is given as Boolean, b.k is Float64"}},
        {"EnumerationItemUnknown",
         components(aY, bU) +
             bindings(inlineBinding("<ssv:Parameter name=\"b.state\"><ssv:Enumeration value=\"on\"/></ssv:Parameter>",
                                    version())),
         {"\"on\" is no item of b.state's enumeration"}},
        {"DuplicateElementNames",
         "<ssd:Elements><ssd:Component name=\"a\" source=\"resources/a.fmu\"/><ssd:Component name=\"a\" "
         "source=\"resources/b.fmu\"/></ssd:Elements>",
         {"system Root has two elements named a"}},
        {"KindSpelledInUpperCase",
         components(connector("y", "Output"), bU),
         {"kind \"Output\" is no SSP connector kind"}},
        {"BooleanSpelledInUpperCase",
         components(aY, bU) + connections(connection("a", "y", "b", "u", "", " suppressUnitConversion=\"True\"")),
         {"suppressUnitConversion \"True\" is not a boolean (true, false, 1 or 0)"}},
        {"ImplementationTheFmuLacks",
         "<ssd:Elements><ssd:Component name=\"a\" source=\"resources/a.fmu\" "
         "implementation=\"ModelExchange\"/></ssd:Elements>",
         {"component a: implementation ModelExchange, which its FMU does not offer"}},
        {"SignalDictionaries",
         "<ssd:Elements><ssd:SignalDictionaryReference name=\"bus\" dictionary=\"d\"/></ssd:Elements>",
         {"element bus: signal dictionaries are not supported"}},
    };
    for (const auto& c : cases) {
        // The units go in with every system, so that no case can fail over an undeclared unit
        // instead of its own fault.
        const std::string message = failure(ssd(c.system, kUnits));
        // Parts are checked one by one because the text between them varies, such as the line
        // number behind the file name.
        for (const std::string& part : c.message) EXPECT_THAT(message, HasSubstr(part)) << c.name;
    }
}

// Sources that name no file of the package, or one outside it.
TEST_P(SystemTest, SourcesOutsideThePackageAreRefused) {
    // A ".." is followed until it would climb above the package's folder: resources/../../a.fmu
    // goes one level too far. %2F is refused because it decodes to a slash, a separator that the
    // written path does not show. The folder resources/x of the last check is never created, so
    // that path has to be shortened as text before a file is opened.
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"resources/none.fmu", "resources/none.fmu is missing"},
        {"../a.fmu", "source \"../a.fmu\" leaves the package"},
        {"resources/../../a.fmu", "leaves the package"},
        {"/etc/passwd", "is an absolute path"},
        {"file:///tmp/a.fmu", "has a scheme"},
        {"http://example.org/a.fmu", "has a scheme"},
        {"resources%2Fa.fmu", "escapes a separator"},
    };
    for (const auto& c : cases) {
        const std::string system =
            std::string("<ssd:Elements><ssd:Component name=\"a\" source=\"") + c.source + "\"/></ssd:Elements>";
        const std::string message = failure(ssd(system));
        EXPECT_THAT(message, HasSubstr("SystemStructure.ssd:")) << c.source;
        EXPECT_THAT(message, HasSubstr(c.message)) << c.source;
    }
    // Inside the package, a ".." that stays within it is followed.
    EXPECT_EQ(failure(ssd("<ssd:Elements><ssd:Component name=\"a\" source=\"resources/x/../a.fmu\"/></ssd:Elements>")),
              "");
}

// The texts go to read() whole, without ssd(), because the root element itself is what is wrong.
// In the Draft case namespace and version are both a draft's, and the message has to be about the
// namespace; in DraftVersion the namespace is valid, so the version gives the draft away. The
// unfinished tag is no XML at all, while the FMU's description is well-formed and fails by its
// root.
TEST_P(SystemTest, FilesThatAreNoSsdAreRefusedByWhatTheyAre) {
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        // Old writers left the prefixes undeclared.
        {"UndeclaredPrefix", "<ssd:SystemStructureDescription version=\"1.0\" name=\"x\"/>",
         "uses the prefix ssd, which no xmlns:ssd declares"},
        {"Draft",
         "<ssd:SystemStructureDescription xmlns:ssd=\"http://www.pmsf.net/xsd/SystemStructureDescriptionDraft\" "
         "version=\"Draft20180219\" name=\"x\"/>",
         "in the draft namespace"},
        {"DraftVersion",
         "<SystemStructureDescription xmlns=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
         "version=\"Draft20180219\" name=\"x\"><System name=\"r\"/></SystemStructureDescription>",
         "is a draft of SSP before 1.0"},
        {"OtherVersion",
         "<SystemStructureDescription xmlns=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
         "version=\"3.0\" name=\"x\"><System name=\"r\"/></SystemStructureDescription>",
         "version \"3.0\" is neither SSP 1.0 nor 2.0"},
        {"NotXml", "<ssd:SystemStructureDescription", "not well-formed XML"},
        {"AnFmuDescription", kSinkFmu, "not a system structure description: the root element is <fmiModelDescription>"},
    };
    for (const auto& c : cases) EXPECT_THAT(failure(c.text), HasSubstr(c.message)) << c.name;
}

// ---- connections ----

// The smallest system with a binding: a system parameter bound inline reaches
// b.k through its connection; a.y feeds b.u; Float64 connectors in 2.0.
TEST_P(SystemTest, TheSmallestSystemWithABinding) {
    // The local name hides the helper real(), so the binding below is spelled out. Version 2.0
    // names the type Float64 where 1.0 has Real; both arrive as the same double.
    const std::string real = version() == "1.0" ? "<ssc:Real/>" : "<ssc:Float64/>";
    const std::string value = version() == "1.0" ? "Real" : "Float64";
    const ssp::Plan plan = read(
        ssd("<ssd:Connectors>" + connector("gain", "parameter", real) + "</ssd:Connectors>" +
                bindings(inlineBinding(
                    "<ssv:Parameter name=\"gain\"><ssv:" + value + " value=\"2.5\"/></ssv:Parameter>", version())) +
                components(connector("y", "output", real),
                           connector("u", "input", real) + connector("k", "parameter", real), "") +
                connections(connection("a", "y", "b", "u") + connection("", "gain", "b", "k")),
            std::string(kUnits) + "<ssd:DefaultExperiment startTime=\"0\" stopTime=\"10\"/>"));
    EXPECT_EQ(plan.systemName, "Root");
    EXPECT_EQ(plan.ssdVersion, version());
    ASSERT_EQ(plan.connections.size(), 2u);
    EXPECT_EQ(into(plan, "b.u").path, "a.y -> b.u");
    // A system's own connector has no element in front, so the path starts with the bare name.
    EXPECT_EQ(into(plan, "b.k").path, "gain -> b.k");
    // The SSD binds gain alone; b.k gets its binding by following the connection.
    ASSERT_NE(bound(plan, "b.k"), nullptr);
    EXPECT_EQ(bound(plan, "b.k")->value.floats, std::vector<double>{2.5});
    EXPECT_EQ(plan.experiment.stopTime, 10.0);
    EXPECT_TRUE(plan.warnings.empty());
}

// start and end are no direction (F.7): the kinds give it; no element means the system's own connector (F.8).
TEST_P(SystemTest, DirectionComesFromTheKinds) {
    // All three connections are written against the flow: the first goes from b.u to a.y and must
    // come out as a.y to b.u. Seen from inside, a system's input is a source and its output a
    // target, so in feeds a.x and b.y feeds out.
    const ssp::Plan plan =
        read(ssd("<ssd:Connectors>" + connector("in", "input") + connector("out", "output") + "</ssd:Connectors>" +
                     components(connector("y", "output") + connector("x", "input"),
                                connector("u", "input") + connector("y", "output")) +
                     connections(connection("b", "u", "a", "y") + connection("a", "x", "", "in") +
                                 connection("", "out", "b", "y")),
                 kUnits));
    ASSERT_EQ(plan.connections.size(), 3u);
    EXPECT_EQ(into(plan, "b.u").path, "a.y -> b.u");
    EXPECT_EQ(into(plan, "a.x").path, "in -> a.x");
    // root marks the source as a connector of the root system and not a component's variable.
    EXPECT_TRUE(into(plan, "a.x").source.root);
    EXPECT_EQ(into(plan, "out").path, "b.y -> out");
}

// Units by their base units, offsets included (F.20); suppressUnitConversion
// leaves only the transformation; conversions compose through nested systems.
TEST_P(SystemTest, UnitsConvertByTheirBaseUnits) {
    const std::string aY = connector("y", "output");
    const struct {
        const char* name;
        std::string system;
        // The target is factor * source + offset. Unit conversion comes before the transformation:
        // 20 degC is 293.15 K, then 2 * 293.15 + 1 = 587.3, which makes the offset 547.3. With
        // conversion suppressed it is 2 * 20 + 1 = 41. Through the nested degF connector, 1.8 * x
        // + 32 goes into 0.5556 * y + 255.3722, whose offset becomes 17.7778 + 255.3722 = 273.15.
        double factor, offset;
    } cases[] = {
        {"DegCToK", components(aY, connector("u", "input")) + connections(connection("a", "y", "b", "u")), 1, 273.15},
        {"ThenTheTransformation",
         components(aY, connector("u", "input")) +
             connections(connection("a", "y", "b", "u", "<ssc:LinearTransformation factor=\"2\" offset=\"1\"/>")),
         2, 2 * 273.15 + 1},
        {"Suppressed",
         components(aY, connector("u", "input")) +
             connections(connection("a", "y", "b", "u", "<ssc:LinearTransformation factor=\"2\" offset=\"1\"/>",
                                    " suppressUnitConversion=\"true\"")),
         2, 1},
        // degC -> degF inside a nested system, then degF -> K: the same as degC -> K.
        {"ThroughANestedSystem",
         components(aY, "") + "<ssd:Elements><ssd:System name=\"sub\"><ssd:Connectors>" +
             connector("t", "input", "<ssc:Real unit=\"degF\"/>") +
             "</ssd:Connectors><ssd:Elements><ssd:Component name=\"b\" source=\"resources/b.fmu\"><ssd:Connectors>" +
             connector("u", "input") + "</ssd:Connectors></ssd:Component></ssd:Elements>" +
             connections(connection("", "t", "b", "u")) + "</ssd:System></ssd:Elements>" +
             connections(connection("a", "y", "sub", "t")),
         1, 273.15},
        {"MillimetresToMetres",
         "<ssd:Connectors>" + connector("len", "parameter", "<ssc:Real unit=\"mm\"/>") + "</ssd:Connectors>" +
             components(aY, connector("len", "parameter")) + connections(connection("", "len", "b", "len")),
         0.001, 0},
    };
    for (const auto& c : cases) {
        std::string system = c.system;
        // Two Elements wrappers are not allowed: merge them.
        const size_t second = system.find("</ssd:Elements><ssd:Elements>");
        // Removes one closing tag and the opening tag right behind it, so that two neighbouring
        // blocks become one. Cases without such a seam stay as they are.
        if (second != std::string::npos) system.erase(second, std::string("</ssd:Elements><ssd:Elements>").size());
        const ssp::Plan plan = read(ssd(system, kUnits));
        ASSERT_FALSE(plan.connections.empty()) << c.name;
        // The first entry is enough even for the nested case, because its two hops are folded into
        // a single connection with one conversion.
        const ssp::Conversion& conversion = plan.connections.front().conversion;
        // Linear even where the factor is 1, because the offset still has to be added;
        // MillimetresToMetres is the reverse, with an offset of 0.
        EXPECT_EQ(conversion.form, ssp::Conversion::Form::Linear) << c.name;
        // Compared with a tolerance, as factors like 5/9 have no exact double and the products
        // round.
        EXPECT_NEAR(conversion.factor, c.factor, 1e-12) << c.name;
        EXPECT_NEAR(conversion.offset, c.offset, 1e-9) << c.name;
        EXPECT_NEAR(conversion.apply(20.0), c.factor * 20 + c.offset, 1e-9) << c.name;
    }
}

TEST_P(SystemTest, MappingTransformationsMapByValue) {
    const std::string enumerations = std::string(kUnits) + R"(<ssd:Enumerations>
    <ssc:Enumeration name="Mode"><ssc:Item name="off" value="1"/><ssc:Item name="on" value="2"/></ssc:Enumeration>
  </ssd:Enumerations>)";
    // Enumerations come before Units in the root.
    const std::string after = enumerations.substr(enumerations.find("<ssd:Enumerations>")) + kUnits;
    // The output mode names a declared enumeration; ei has no type in the SSD, so its items come
    // from the sink FMU's State.
    const ssp::Plan plan = read(
        ssd(components(connector("n", "output") + connector("flag", "output") +
                           connector("mode", "output", "<ssc:Enumeration name=\"Mode\"/>"),
                       connector("ni", "input") + connector("bi", "input") + connector("ei", "input")) +
                connections(
                    connection("a", "n", "b", "ni",
                               "<ssc:IntegerMappingTransformation><ssc:MapEntry source=\"1\" target=\"10\"/>"
                               "<ssc:MapEntry source=\"2\" target=\"20\"/></ssc:IntegerMappingTransformation>") +
                    connection("a", "flag", "b", "bi",
                               "<ssc:BooleanMappingTransformation><ssc:MapEntry source=\"true\" target=\"false\"/>"
                               "<ssc:MapEntry source=\"false\" target=\"true\"/></ssc:BooleanMappingTransformation>") +
                    connection("a", "mode", "b", "ei",
                               "<ssc:EnumerationMappingTransformation><ssc:MapEntry source=\"on\" target=\"busy\"/>"
                               "</ssc:EnumerationMappingTransformation>")),
            after));
    const ssp::Conversion& n = into(plan, "b.ni").conversion;
    EXPECT_EQ(n.form, ssp::Conversion::Form::Integer);
    // Written as int64_t because apply is also called with double and boolean values in these
    // tests, and the argument's type says which is meant.
    EXPECT_EQ(n.apply(int64_t{2}), 20);
    EXPECT_EQ(n.apply(int64_t{3}), 3);  // unmapped: unchanged
    // True and false swap, so a mapping that was read but not applied would fail both lines.
    EXPECT_EQ(into(plan, "b.bi").conversion.apply(true), false);
    EXPECT_EQ(into(plan, "b.bi").conversion.apply(false), true);
    // By item names: the source's "on" (2) to the target's "busy" (5).
    const ssp::Conversion& e = into(plan, "b.ei").conversion;
    // The entry's names have become numbers, one through the source's Mode and the other through
    // the target's State, so apply takes and gives numbers.
    EXPECT_EQ(e.apply(int64_t{2}), 5);
    EXPECT_EQ(e.apply(int64_t{1}), 1);
}

// Fan-out is allowed; a connector without a type takes its FMU variable's
// type and unit (F.6), and a system connector that of what it connects to.
TEST_P(SystemTest, FanOutAndTypesFromTheFmu) {
    // a.y feeds three targets of different sorts: b.u in K, c.u without a unit and the system
    // output out. Connector k of b matches its variable's causality, so leaving it unconnected
    // gives no warning.
    const ssp::Plan plan =
        read(ssd("<ssd:Connectors>" + connector("out", "output") + "</ssd:Connectors>" +
                     components(connector("y", "output"), connector("u", "input") + connector("k", "parameter")) +
                     R"(<ssd:Elements><ssd:Component name="c" source="resources/c.fmu"><ssd:Connectors>)" +
                     connector("u", "input") + "</ssd:Connectors></ssd:Component></ssd:Elements>" +
                     connections(connection("a", "y", "b", "u") + connection("a", "y", "c", "u") +
                                 connection("a", "y", "", "out")),
                 kUnits)
                 .replace(0, 0, ""));
    ASSERT_EQ(plan.connections.size(), 3u);
    EXPECT_TRUE(plan.warnings.empty());
    const ssp::RootConnector* out = plan.rootConnector("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, VariableType::Float64);
    // The SSD gives out neither type nor unit; both come from the y that feeds it.
    EXPECT_EQ(out->unit, "degC");
    // c.u has no unit: the value goes unconverted.
    EXPECT_EQ(into(plan, "c.u").conversion.form, ssp::Conversion::Form::None);
}

// ---- names ----

// Names are matched verbatim (D.4, F.9, F.10): a dot in an element's name is
// no path, structured names are no arrays, and names that pun all get the value.
TEST_P(SystemTest, NamesAreMatchedVerbatim) {
    // Names are joined with dots, so one text can fit several variables: sub.b.k is k of the
    // component sub.b and also k of b inside the system sub. b.p.e[2] must be matched to component
    // b and its variable p.e[2], not taken apart at each dot.
    const std::string system = bindings(inlineBinding(real("sub.b.k", "7") + real("b.p.e[2]", "3"), version())) + R"(
    <ssd:Elements>
      <ssd:Component name="sub.b" source="resources/b.fmu"><ssd:Connectors>)" +
                               connector("u", "input") + connector("p.e[2]", "parameter") +
                               R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="b" source="resources/b.fmu"/>
      <ssd:System name="sub"><ssd:Elements><ssd:Component name="b" source="resources/b.fmu"/></ssd:Elements></ssd:System>
      <ssd:Component name="a" source="resources/a.fmu"><ssd:Connectors>)" +
                               connector("y", "output") + R"(</ssd:Connectors></ssd:Component>
    </ssd:Elements>)" + connections(connection("a", "y", "sub.b", "u"));
    const ssp::Plan plan = read(ssd(system, kUnits));
    std::vector<std::string> names;
    for (const ssp::PlanComponent& c : plan.components) names.push_back(c.name);
    // Components stand in document order, with those of a nested system at that system's place,
    // and names may repeat. Code that needs one particular component has to go by its index.
    EXPECT_THAT(names, ElementsAre("sub.b", "b", "sub.b", "a"));
    EXPECT_EQ(into(plan, "sub.b.u").path, "a.y -> sub.b.u");
    // The connection's endElement is the literal name sub.b, so it means the component at index 0
    // and not the nested one at index 2, which has the same full name.
    EXPECT_EQ(plan.connections.front().target.component, 0u);  // the component named "sub.b"
    // "sub.b.k" names both the component "sub.b"'s k and the system sub's b.k.
    size_t boundK = 0;
    // Counts the bindings on k over all components, since bound() would stop at the first. The
    // plain component b has a k too and must stay unbound; otherwise the count would be 3.
    for (const ssp::PlanBinding& b : plan.bindings)
        if (plan.components[b.component].model.variables[b.variable].name == "k") {
            EXPECT_EQ(b.text, "7");
            ++boundK;
        }
    EXPECT_EQ(boundK, 2u);
    // Any character goes in a name, and a system output that nothing feeds is a warning.
    const ssp::Plan spaced = read(ssd("<ssd:Connectors>" + connector("dangling out", "output") + "</ssd:Connectors>" +
                                          R"(<ssd:Elements><ssd:Component name="heat-pump 1" source="resources/a.fmu">
        <ssd:Connectors>)" + connector("y", "output") +
                                          R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="Root-System" source="resources/b.fmu"><ssd:Connectors>)" +
                                          connector("u", "input") + "</ssd:Connectors></ssd:Component></ssd:Elements>" +
                                          connections(connection("heat-pump 1", "y", "Root-System", "u")),
                                      kUnits));
    EXPECT_EQ(spaced.connections.at(0).path, "heat-pump 1.y -> Root-System.u");
    ASSERT_EQ(spaced.warnings.size(), 1u);
    EXPECT_THAT(spaced.warnings[0], HasSubstr("system output dangling out has no source"));
    ASSERT_NE(bound(plan, "b.p.e[2]"), nullptr);
    // variablesNamed gives both variables that share the name, matching the two bindings counted
    // above.
    EXPECT_EQ(plan.variablesNamed("sub.b.k").size(), 2u);
}

// Prefixes and namespaces: by URI, whatever the prefixes (F.2), also a
// default namespace; the ssd: slip of some writers for ssc: elements (F.3) is read, with a warning.
TEST_P(SystemTest, NamespacesByUriNotByPrefix) {
    // The root's default namespace is that of the SSD, the prefix c stands for the common
    // elements, and ssc is bound to a foreign URI. One connection holds two transformations with
    // the factors 100 and 3, so the resulting factor tells which one was read; a reader going by
    // prefix would take 100.
    const std::string text = R"(<?xml version="1.0"?>
<SystemStructureDescription xmlns="http://ssp-standard.org/SSP1/SystemStructureDescription"
    xmlns:c="http://ssp-standard.org/SSP1/SystemStructureCommon" xmlns:ssc="urn:not-ssp"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://ssp-standard.org/SSP/1.0/SystemStructureDescription.xsd" version=")" +
                             version() + R"(" name="n">
  <System name="Root">
    <Elements>
      <Component name="a" source="resources/a.fmu"><Connectors><Connector name="y" kind="output"/></Connectors></Component>
      <Component name="b" source="resources/b.fmu"><Connectors><Connector name="u" kind="input"/></Connectors></Component>
    </Elements>
    <Connections>
      <Connection startElement="a" startConnector="y" endElement="b" endConnector="u">
        <ssc:LinearTransformation factor="100"/>
        <LinearTransformation factor="3"/>
      </Connection>
    </Connections>
  </System>
  <Units><c:Unit name="degC"><c:BaseUnit K="1" offset="273.15"/></c:Unit></Units>
</SystemStructureDescription>
)";
    const ssp::Plan plan = read(text);
    ASSERT_EQ(plan.connections.size(), 1u);
    // ssc:LinearTransformation is in another namespace here and ignored; the unprefixed one is ssd's slip.
    EXPECT_NEAR(plan.connections[0].conversion.factor, 3, 1e-12);
    // The unit offset is multiplied too, because the conversion to K comes first: 3 * (x + 273.15)
    // gives an offset of 819.45.
    EXPECT_NEAR(plan.connections[0].conversion.offset, 3 * 273.15, 1e-9);
    // One warning in total: the element in the foreign namespace is passed over silently.
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_THAT(plan.warnings[0], HasSubstr("<LinearTransformation> belongs to the namespace"));
}

// A Component without type is an FMU (F.12); without an implementation
// (1.0: source "", 2.0: no source) it is a placeholder whose connectors lead nowhere (F.11).
TEST_P(SystemTest, PlaceholdersAndDefaultTypes) {
    // Version 1.0 needs the source attribute, so there it is present and empty; in 2.0 it is left
    // out.
    const std::string placeholder = version() == "1.0" ? "source=\"\"" : "";
    const ssp::Plan plan =
        read(ssd(R"(<ssd:Elements>
      <ssd:Component name="a" source="resources/a.fmu"><ssd:Connectors>)" +
                 connector("y", "output") + R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="later" )" +
                 placeholder + "><ssd:Connectors>" + connector("u", "input") +
                 "</ssd:Connectors></ssd:Component></ssd:Elements>" + connections(connection("a", "y", "later", "u"))));
    // The placeholder is no component of the plan, and a connection into it is dropped instead of
    // failing as one to an unknown element does.
    ASSERT_EQ(plan.components.size(), 1u);
    EXPECT_TRUE(plan.connections.empty());
}

// A connector at odds with its FMU that no connection uses is a warning.
TEST_P(SystemTest, UnusedConnectorsAtOddsWithTheirFmuAreWarnings) {
    // The wrong kind of k is an error in the cases above, where a connection uses it. Here nothing
    // is connected, so the system can still be read. The warnings come in the order of the
    // components.
    const ssp::Plan plan = read(ssd(components(connector("gone", "output"), connector("k", "input"))));
    ASSERT_EQ(plan.warnings.size(), 2u);
    EXPECT_THAT(plan.warnings[0], HasSubstr("component a, connector gone: its FMU has no variable of that name"));
    EXPECT_THAT(plan.warnings[1],
                HasSubstr("component b, connector k: kind input, but its variable has causality parameter"));
}

// ---- bindings ----

// All bindings count (F.19): later ones win within an element, a higher
// level over a lower one (D.3); a bound name that matches nothing is a
// warning naming it; a system parameter's value travels its connections.
TEST_P(SystemTest, BindingsAreCumulativeAndTheHigherLevelWins) {
    const std::string v = version();
    // The values tell the levels apart: len is 2 m from the system, against 1 and later 300 mm
    // from the component; k is 3 and then 5 within the component; u is 4 there, but is also fed by
    // the system's gain of 10 degC.
    const std::string system =
        "<ssd:Connectors>" + connector("gain", "parameter") + "</ssd:Connectors>" +
        bindings(inlineBinding(real("b.len", "2", "m") + real("gain", "10", "degC") + real("typo", "1"), v)) +
        R"(<ssd:Elements><ssd:Component name="b" source="resources/b.fmu"><ssd:Connectors>)" + connector("u", "input") +
        connector("len", "parameter") + connector("k", "parameter") + "</ssd:Connectors>" +
        bindings(inlineBinding(real("len", "1") + real("k", "3") + real("u", "4"), v) +
                 inlineBinding(real("k", "5") + real("len", "300", "mm"), v)) +
        "</ssd:Component></ssd:Elements>" + connections(connection("", "gain", "b", "u"));
    const ssp::Plan plan = read(ssd(system, kUnits));
    ASSERT_NE(bound(plan, "b.k"), nullptr);
    EXPECT_EQ(bound(plan, "b.k")->text, "5");       // the later binding
    EXPECT_EQ(bound(plan, "b.len")->text, "2");     // the system's, over both of the component's
    // The value arriving through the system's connection also replaces the component's own 4 for
    // u.
    EXPECT_EQ(bound(plan, "b.u")->text, "283.15");  // 10 degC through the connection into K
    // u is an input and gets its value while initializing, whereas the fixed parameter k is set
    // before.
    EXPECT_EQ(bound(plan, "b.u")->phase, ssp::Phase::DuringInitialization);
    EXPECT_EQ(bound(plan, "b.k")->phase, ssp::Phase::BeforeInitialization);
    EXPECT_EQ(bound(plan, "b.k")->value.floats, std::vector<double>{5});
    // gain has no type, so its 10 degC are turned into K at the connector, 10 + 273.15, and the
    // way to b.u then changes nothing more.
    EXPECT_EQ(*plan.rootConnector("gain")->text, "283.15");  // in the unit it takes from b.u
    EXPECT_EQ(plan.rootConnector("gain")->unit, "K");
    // Values that were overridden give no warning; the unmatched name is the only one.
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_THAT(plan.warnings[0], HasSubstr("the bound name typo matches no variable or connector"));
}

// .ssv and .ssm files, prefix first, then the mapping (D.4): only mapped
// names apply, with the entry's unit conversion and transformation.
TEST_P(SystemTest, ParameterFilesPrefixesAndMappings) {
    const std::string v = version();
    // The file declares its own prefixes and its own degC, so it can be read without help from an
    // SSD; the SSD below declares no units. Names in it are local, such as k, and get their b.
    // from the binding's prefix.
    writeFile(path("resources/values.ssv"),
              "<?xml version=\"1.0\"?>\n<ssv:ParameterSet "
              "xmlns:ssv=\"http://ssp-standard.org/SSP1/SystemStructureParameterValues\" "
              "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" version=\"" +
                  v + "\" name=\"p\"><ssv:Parameters>" + real("k", "2") + real("gainC", "20", "degC") +
                  "<ssv:Parameter name=\"s\"><ssv:Enumeration value=\"busy\"/></ssv:Parameter>" +
                  "</ssv:Parameters><ssv:Units><ssc:Unit name=\"degC\"><ssc:BaseUnit K=\"1\" offset=\"273.15\"/>"
                  "</ssc:Unit></ssv:Units></ssv:ParameterSet>\n");
    // Sources are written with the prefix already in front, b.k and not k, because the prefix is
    // applied first. One source may feed two targets: b.k goes to b.k times 10 and to b.p.e[2]
    // unchanged.
    writeFile(path("resources/map.ssm"),
              "<?xml version=\"1.0\"?>\n<ssm:ParameterMapping "
              "xmlns:ssm=\"http://ssp-standard.org/SSP1/SystemStructureParameterMapping\" "
              "xmlns:ssc=\"http://ssp-standard.org/SSP1/SystemStructureCommon\" version=\"" +
                  v +
                  "\"><ssm:MappingEntry source=\"b.k\" target=\"b.k\"><ssc:LinearTransformation factor=\"10\"/>"
                  "</ssm:MappingEntry><ssm:MappingEntry source=\"b.k\" target=\"b.p.e[2]\"/>"
                  "<ssm:MappingEntry source=\"b.gainC\" target=\"b.u\"/>"
                  "<ssm:MappingEntry source=\"b.s\" target=\"b.state\"/></ssm:ParameterMapping>\n");
    const ssp::Plan plan =
        read(ssd(bindings("<ssd:ParameterBinding source=\"resources/values.ssv\" prefix=\"b.\">"
                          "<ssd:ParameterMapping source=\"resources/map.ssm\"/></ssd:ParameterBinding>") +
                 R"(<ssd:Elements><ssd:Component name="b" source="resources/b.fmu"/></ssd:Elements>)"));
    ASSERT_NE(bound(plan, "b.k"), nullptr);
    EXPECT_EQ(bound(plan, "b.k")->text, "20");
    // The second entry has no transformation, and the first one's factor does not carry over to
    // it.
    EXPECT_EQ(bound(plan, "b.p.e[2]")->text, "2");
    EXPECT_EQ(bound(plan, "b.u")->text, "293.15");  // degC of the SSV into the FMU's K
    EXPECT_EQ(bound(plan, "b.state")->text, "5");   // the item's number in the FMU's enumeration
    // No entry of the mapping leads to len, so it stays unbound and the pointer is null.
    EXPECT_EQ(bound(plan, "b.len"), nullptr);
}

// In FMI 3.0 a fixed structural parameter is set in configuration mode, ahead of initialization,
// hence its own phase. The value is given as Integer and kept as unsigned, the type of N in its
// FMU; that change of type is accepted, whereas a Boolean for a Float64 is refused in the error
// cases.
TEST_P(SystemTest, StructuralParametersAreBoundInConfigurationMode) {
    const ssp::Plan plan =
        read(ssd(R"(<ssd:Elements><ssd:Component name="c" source="resources/c.fmu">)" +
                 bindings(inlineBinding(
                     "<ssv:Parameter name=\"N\"><ssv:Integer value=\"3\"/></ssv:Parameter>" + real("u_alias", "1.5"),
                     version())) +
                 "</ssd:Component></ssd:Elements>"));
    ASSERT_NE(bound(plan, "c.N"), nullptr);
    EXPECT_EQ(bound(plan, "c.N")->phase, ssp::Phase::Configuration);
    EXPECT_EQ(bound(plan, "c.N")->value.unsignedIntegers, std::vector<uint64_t>{3});
    ASSERT_NE(bound(plan, "c.u"), nullptr);  // by its alias
    EXPECT_EQ(bound(plan, "c.u")->text, "1.5");
}

// ---- nested files, packages, experiment ----

// A component may be another .ssd or .ssp (a variant by its fragment): it
// stands where the component is, its bindings after the system's own.
TEST_P(SystemTest, SystemsFromOtherFiles) {
    // The inner files are written in the version not under test, so each run mixes the two.
    const std::string other = version() == "1.0" ? "2.0" : "1.0";
    // The source is relative to the inner file in parts, not to the outer SSD, so it climbs out of
    // parts with "..". It still stays inside the package, whose folder is that of the outer SSD.
    const std::string inner =
        otherSsd("<ssd:Connectors>" + connector("in", "input") + "</ssd:Connectors>" +
                 bindings(inlineBinding(real("b.k", "1"), other)) +
                 R"(<ssd:Elements><ssd:Component name="b" source="../resources/b.fmu"><ssd:Connectors>)" +
                 connector("u", "input") + "</ssd:Connectors></ssd:Component></ssd:Elements>" +
                 connections(connection("", "in", "b", "u")));
    writeFile(path("parts/Inner.ssd"), inner);
    // The same SSD at the root of an archive, where ".." would leave the package; the substr calls
    // cut out the old source and put resources/b.fmu in its place. The archive has no
    // SystemStructure.ssd, so the fragment in the source has to pick Variant.ssd.
    writeZip(path("resources/inner.ssp"),
             {{"Variant.ssd", inner.substr(0, inner.find("../resources")) + "resources/b.fmu" +
                                  inner.substr(inner.find("../resources") + std::string("../resources/b.fmu").size())},
              {"resources/b.fmu", readFile(path("resources/b.fmu"))}});
    const ssp::Plan plan = read(ssd(
        R"(<ssd:Elements>
      <ssd:Component name="a" source="resources/a.fmu"><ssd:Connectors>)" +
        connector("y", "output") + R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="fromSsd" source="parts/Inner.ssd" type="application/x-ssp-definition">)" +
        bindings(inlineBinding(real("b.k", "2"), version())) + R"(</ssd:Component>
      <ssd:Component name="fromSsp" source="resources/inner.ssp#Variant.ssd" type="application/x-ssp-package"/>
    </ssd:Elements>)" +
        connections(connection("a", "y", "fromSsd", "in") + connection("a", "y", "fromSsp", "in"))));
    // The two components that name other systems are replaced by what those contain, leaving a and
    // one b from each.
    ASSERT_EQ(plan.components.size(), 3u);
    EXPECT_EQ(into(plan, "fromSsd.b.u").path, "a.y -> fromSsd.in -> fromSsd.b.u");
    EXPECT_EQ(into(plan, "fromSsp.b.u").path, "a.y -> fromSsp.in -> fromSsp.b.u");
    EXPECT_EQ(bound(plan, "fromSsd.b.k")->text, "2");  // the component's binding, after the system's
    // The component has no binding of its own here, so the value from the inner SSD stands.
    EXPECT_EQ(bound(plan, "fromSsp.b.k")->text, "1");
}

// A file that references itself ends at the depth limit; files that each
// reference the next twice end at the limit of files, before 2^10 are read.
TEST_P(SystemTest, ReferencesEnd) {
    const auto twice = [&](const std::string& file) {
        return ssd("<ssd:Elements><ssd:Component name=\"a\" source=\"" + file +
                   "\" type=\"application/x-ssp-definition\"/><ssd:Component name=\"b\" source=\"" + file +
                   "\" type=\"application/x-ssp-definition\"/></ssd:Elements>");
    };
    writeFile(path("Self.ssd"), twice("Self.ssd"));
    // With two references per system, reading level by level would pass 256 files at the ninth
    // level. That the depth limit is reported instead means one branch is followed down first.
    EXPECT_THAT(failure(readFile(path("Self.ssd"))), HasSubstr("systems reference each other deeper than 16 levels"));
    // Built by appending, which GCC's Release build does not mistake for overlapping copies.
    const auto file = [](int level) { return std::string("L").append(std::to_string(level)).append(".ssd"); };
    // The outer file is a copy of L0, so the chain is L0 to L10, 11 levels and within the depth
    // limit. It would take 1 + 2 + ... + 1024 = 2047 reads, though there are just 11 different
    // files: the limit counts reads.
    for (int level = 0; level < 10; ++level) writeFile(path(file(level)), twice(file(level + 1)));
    // The last file refers to nothing, so the chain would end by itself; what stops the reading is
    // the number of files, not a loop.
    writeFile(path("L10.ssd"), ssd(""));
    EXPECT_THAT(failure(readFile(path("L0.ssd"))), HasSubstr("the system reads more than 256 SSD files"));
}

TEST_P(SystemTest, PackagesAndTheirExperiment) {
    // Three step sizes in three places: 0.05 as a hint on the component c, 0.001 on the root
    // system and 0.01 in the default experiment. Their distinct values show which one the plan
    // takes for what.
    const std::string system = ssd(
        R"(<ssd:Elements><ssd:Component name="c" source="resources/c.fmu">
      <ssd:Annotations><ssc:Annotation type="com.opensimulationplatform"><osp:StepSizeHint xmlns:osp="http://opensimulationplatform.com/SSP/OSPAnnotations" value="0.05"/></ssc:Annotation></ssd:Annotations>
    </ssd:Component></ssd:Elements>
    <ssd:Annotations><ssc:Annotation type="org.openmodelica"><oms:Annotations xmlns:oms="https://raw.githubusercontent.com/OpenModelica/OMSimulator/master/schema/oms.xsd"><oms:SimulationInformation><oms:FixedStepMaster description="oms-ma" stepSize="0.001"/></oms:SimulationInformation></oms:Annotations></ssc:Annotation></ssd:Annotations>)",
        R"(<ssd:DefaultExperiment startTime="1" stopTime="4"><ssd:Annotations><ssc:Annotation type="com.opensimulationplatform"><osp:Algorithm xmlns:osp="http://opensimulationplatform.com/SSP/OSPAnnotations"><osp:FixedStepAlgorithm baseStepSize="0.01"/></osp:Algorithm></ssc:Annotation></ssd:Annotations></ssd:DefaultExperiment>)");
    // Unlike the loose files of read(), the whole system is in one archive with the FMU packed
    // inside; readPlan takes both forms by the same call.
    writeZip(path("system.ssp"),
             {{"SystemStructure.ssd", system}, {"resources/c.fmu", readFile(path("resources/c.fmu"))}});
    const ssp::Plan plan = ssp::readPlan(path("system.ssp"));
    EXPECT_EQ(plan.ssdVersion, version());
    EXPECT_EQ(plan.experiment.startTime, 1.0);
    EXPECT_EQ(plan.experiment.stopTime, 4.0);
    EXPECT_EQ(plan.experiment.stepSize, 0.001);  // the root system's, before the default experiment's
    EXPECT_THAT(plan.experiment.stepSizeSource, HasSubstr("org.openmodelica"));
    ASSERT_EQ(plan.components.size(), 1u);
    // The hint stays with its component and does not compete for the experiment's step.
    EXPECT_EQ(plan.components[0].stepSizeHint, 0.05);
    EXPECT_EQ(plan.components[0].fmiVersion, 3);
    // The dependencies that order evaluation: y on u and f.
    ASSERT_EQ(plan.components[0].outputDependencies.size(), 1u);
    // Stored as positions in the model's variable list: value references 1 and 2 are u and f, at 0
    // and 1.
    EXPECT_EQ(plan.components[0].outputDependencies[0].on, (std::vector<size_t>{0, 1}));
    // A missing attribute is kept as no value and not as an empty list, because not knowing the
    // dependencies differs from having none.
    EXPECT_FALSE(plan.components[0].initialUnknowns[0].on.has_value());
    // The FMU from within the .ssp was unpacked in turn, and its folder must still be there after
    // readPlan has returned.
    const std::string unpacked = plan.components[0].unpackedDir;
    EXPECT_TRUE(fileExists(unpacked + "/modelDescription.xml"));
    // Without either annotation or experiment nothing is required.
    writeZip(path("bare.ssp"), {{"SystemStructure.ssd", ssd("")}});
    const ssp::Plan bare = ssp::readPlan(path("bare.ssp"));
    // These are optional values, so a missing time is told apart from a time of 0.
    EXPECT_FALSE(bare.experiment.stepSize || bare.experiment.startTime || bare.experiment.stopTime);
    // An archive without SystemStructure.ssd, and one that breaks the FMU archive's rules.
    writeZip(path("empty.ssp"), {{"Other.ssd", system}});
    // The inner try checks the message and throws on, so that EXPECT_THROW sees the exception too;
    // if nothing is thrown, EXPECT_THROW fails.
    EXPECT_THROW(
        {
            try {
                ssp::readPlan(path("empty.ssp"));
            } catch (const Failure& e) {
                EXPECT_THAT(e.what(), HasSubstr("empty.ssp has no SystemStructure.ssd at its root"));
                throw;
            }
        },
        Failure);
    writeZip(path("evil.ssp"), {{"SystemStructure.ssd", system}, {"../evil.txt", "x"}});
    EXPECT_THROW(ssp::readPlan(path("evil.ssp")), Failure);
}

TEST_P(SystemTest, InfoShowsComponentsConnectionsAndBindings) {
    const ssp::Plan plan = read(ssd(bindings(inlineBinding(real("b.k", "2"), version())) +
                                        components(connector("y", "output"), connector("u", "input")) +
                                        connections(connection("a", "y", "b", "u")),
                                    kUnits));
    // The evaluation order is passed in as finished text and must appear in the output as it is.
    const std::string info = ssp::formatSystemInfo(plan, "Evaluation order:\n  a, b\n");
    // The word source is the modelName in the FMU's description, not the file name a.fmu. The
    // conversion is shown as a formula with x for the value that leaves and y for the one that
    // arrives; the factor of 1 is left out.
    for (const char* part : {"a: source, FMI 2.0, CoSimulation", "a.y -> b.u  (degC -> K: y = x + 273.15)",
                             "b.k = 2  (before initialization; from ", "Evaluation order:\n  a, b"})
        EXPECT_THAT(info, HasSubstr(part));
}

// The command line: info describes a system; a run says that it cannot yet,
// after reading it in full, so that a broken system gets its error first.
TEST_P(SystemTest, TheCommandLineReadsSystems) {
    writeFile(path("SystemStructure.ssd"), ssd(components(connector("y", "output"), connector("u", "input")) +
                                                   connections(connection("a", "y", "b", "u")),
                                               kUnits));
    // The archive is built from the files already written, so the loop below asks the same
    // questions of one system in two forms.
    writeZip(path("system.ssp"), {{"SystemStructure.ssd", readFile(path("SystemStructure.ssd"))},
                                  {"resources/a.fmu", readFile(path("resources/a.fmu"))},
                                  {"resources/b.fmu", readFile(path("resources/b.fmu"))}});
    for (const char* system : {"SystemStructure.ssd", "system.ssp"}) {
        const ProgramResult info = runProgram({SIMULATOR, "info", path(system)}, dir_.path());
        EXPECT_EQ(info.exitCode, 0) << info.err;
        EXPECT_THAT(info.out, HasSubstr("a.y -> b.u  (degC -> K: y = x + 273.15)"));
        const ProgramResult run = runProgram({SIMULATOR, path(system)}, dir_.path());
        EXPECT_EQ(run.exitCode, 1);
        // The system is read in full; its test FMUs carry no binary to run.
        EXPECT_THAT(run.err, HasSubstr("a: "));
        // This message comes after the reading, so it shows that the connections and units went
        // through.
        EXPECT_THAT(run.err, HasSubstr("has no binary for linux64"));
    }
    // The connection names an element c that is not there. The FMUs lack binaries here as well, so
    // the message shows which check comes first: the broken connection.
    writeFile(path("Broken.ssd"), ssd(components(connector("y", "output"), connector("u", "input")) +
                                      connections(connection("a", "y", "c", "u"))));
    const ProgramResult broken = runProgram({SIMULATOR, path("Broken.ssd")}, dir_.path());
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_THAT(broken.err, HasSubstr("Broken.ssd:"));
    EXPECT_THAT(broken.err, HasSubstr("no element is named c"));
}

// ---- the reference FMUs (label shared) ----

class SystemReference : public ::testing::Test {
protected:
    // A fixture of its own, without a version parameter: the tests here name the versions they
    // need, or mix FMI versions in one system.
    SystemReference() : dir_("system-reference-test-") {}

    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without these FMUs
    // reports the tests as skipped and not as failed.
    void SetUp() override {
        if (std::string(REFERENCE_FMUS_DIR).empty()) GTEST_SKIP() << "no reference FMUs: FMU_SHARED_DIR is empty";
        if (!fileExists(std::string(REFERENCE_FMUS_DIR) + "/fmi3/Feedthrough.fmu"))
            GTEST_SKIP() << "no reference FMUs in " << REFERENCE_FMUS_DIR;
    }

    static std::string fmu(const std::string& name) { return readFile(std::string(REFERENCE_FMUS_DIR) + "/" + name); }

    // entries is taken by value, so the SSD can be added without touching the caller's list. The
    // archive has a fixed name, and a second call in the same test overwrites it.
    ssp::Plan package(const std::string& ssdText, std::vector<ZipEntry> entries) {
        entries.push_back({"SystemStructure.ssd", ssdText});
        const std::string archive = dir_.path() + "/system.ssp";
        writeZip(archive, entries);
        return ssp::readPlan(archive);
    }

    static std::string description(const std::string& version, const std::string& system,
                                   const std::string& after = "") {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<ssd:SystemStructureDescription xmlns:ssd="http://ssp-standard.org/SSP1/SystemStructureDescription"
    xmlns:ssc="http://ssp-standard.org/SSP1/SystemStructureCommon"
    xmlns:ssv="http://ssp-standard.org/SSP1/SystemStructureParameterValues" version=")" +
               version + R"(" name="reference"><ssd:System name="Root">)" + system + "</ssd:System>" + after +
               "</ssd:SystemStructureDescription>\n";
    }

    TempDir dir_;
};

// A chain of Feedthrough FMUs for every type each version has, connectors
// without types: each connection joins variables of one type, unconverted.
TEST_F(SystemReference, FeedthroughChainsOfEveryType) {
    // The Feedthrough FMU of FMI 3.0 has signals of the sized integers, Float32 and Binary, which
    // FMI 2.0 does not know. The 2.0 signals are still named Float64 and Int32, although the types
    // there are called Real and Integer.
    const struct {
        const char* ssp;
        const char* folder;
        std::vector<std::string> signals;
    } versions[] = {
        {"1.0", "fmi2", {"Float64_continuous", "Float64_discrete", "Int32", "Boolean", "String", "Enumeration"}},
        {"2.0",
         "fmi3",
         {"Float32_continuous", "Float64_continuous", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64",
          "UInt64", "Boolean", "String", "Binary", "Enumeration"}},
    };
    for (const auto& v : versions) {
        std::string first;
        std::string second;
        std::string list;
        // For each signal one output, one input and the connection between them: Int32 makes
        // first.Int32_output to second.Int32_input. The three lists then go into one SSD.
        for (const std::string& signal : v.signals) {
            first += connector(signal + "_output", "output");
            second += connector(signal + "_input", "input");
            list += connection("first", signal + "_output", "second", signal + "_input");
        }
        const std::string system = R"(<ssd:Elements>
          <ssd:Component name="first" source="resources/Feedthrough.fmu"><ssd:Connectors>)" +
                                   first + R"(</ssd:Connectors></ssd:Component>
          <ssd:Component name="second" source="resources/Feedthrough.fmu"><ssd:Connectors>)" +
                                   second + "</ssd:Connectors></ssd:Component></ssd:Elements>" + connections(list);
        const ssp::Plan plan =
            package(description(v.ssp, system),
                    {{"resources/Feedthrough.fmu", fmu(v.folder + std::string("/Feedthrough.fmu"))}});
        // ASSERT on the count first, because the loop below would pass on an empty list.
        ASSERT_EQ(plan.connections.size(), v.signals.size()) << v.ssp;
        for (const ssp::PlanConnection& c : plan.connections) {
            const ScalarVariable& from = plan.components[c.source.component].model.variables[c.source.variable];
            const ScalarVariable& to = plan.components[c.target.component].model.variables[c.target.variable];
            EXPECT_EQ(from.type, to.type) << c.path;
            EXPECT_EQ(from.typeName, to.typeName) << c.path;
            EXPECT_EQ(c.conversion.form, ssp::Conversion::Form::None) << c.path;
        }
        // The FMUs are unpacked once, for both components.
        EXPECT_EQ(plan.components[0].unpackedDir, plan.components[1].unpackedDir);
        EXPECT_FALSE(plan.components[0].outputDependencies.empty());
    }
}

// BouncingBall and Dahlquist as sources, FMI 2.0 and 3.0 mixed: the ball's
// height in m reaches a Feedthrough input in mm through a nested system; the
// bindings reach both versions' parameters.
TEST_F(SystemReference, BouncingBallAndDahlquistAsSources) {
    // The two bindings stand on the root system and reach components by their full names, one of
    // FMI 3.0 and one of 2.0. height is declared in mm, whereas x has no type and has to take one
    // from what it connects to.
    const std::string system =
        bindings(inlineBinding(real("ball.e", "0.5") + real("decay.k", "2"), "2.0")) + R"(<ssd:Elements>
      <ssd:Component name="ball" source="resources/BouncingBall.fmu"><ssd:Connectors>)" +
        connector("h", "output") + R"(</ssd:Connectors></ssd:Component>
      <ssd:Component name="decay" source="resources/Dahlquist.fmu"><ssd:Connectors>)" +
        connector("x", "output") + R"(</ssd:Connectors></ssd:Component>
      <ssd:System name="sub"><ssd:Connectors>)" +
        connector("height", "input", "<ssc:Float64 unit=\"mm\"/>") + connector("x", "input") +
        R"(</ssd:Connectors><ssd:Elements>
        <ssd:Component name="through" source="resources/Feedthrough.fmu"><ssd:Connectors>)" +
        connector("Float64_continuous_input", "input") + connector("Float64_discrete_input", "input") +
        "</ssd:Connectors></ssd:Component></ssd:Elements>" +
        connections(connection("", "height", "through", "Float64_continuous_input") +
                    connection("", "x", "through", "Float64_discrete_input")) +
        "</ssd:System></ssd:Elements>" +
        connections(connection("ball", "h", "sub", "height") + connection("decay", "x", "sub", "x"));
    const ssp::Plan plan = package(
        description("2.0", system,
                    "<ssd:Units><ssc:Unit name=\"mm\"><ssc:BaseUnit m=\"1\" factor=\"0.001\"/></ssc:Unit></ssd:Units>"),
        {{"resources/BouncingBall.fmu", fmu("fmi3/BouncingBall.fmu")},
         {"resources/Dahlquist.fmu", fmu("fmi2/Dahlquist.fmu")},
         {"resources/Feedthrough.fmu", fmu("fmi3/Feedthrough.fmu")}});
    ASSERT_EQ(plan.components.size(), 3u);
    EXPECT_EQ(plan.components[0].fmiVersion, 3);
    EXPECT_EQ(plan.components[1].fmiVersion, 2);
    // A component in a nested system has that system's name in front.
    EXPECT_EQ(plan.components[2].name, "sub.through");
    const ssp::PlanConnection& height = into(plan, "sub.through.Float64_continuous_input");
    EXPECT_EQ(height.path, "ball.h -> sub.height -> sub.through.Float64_continuous_input");
    EXPECT_NEAR(height.conversion.factor, 1000, 1e-9);  // m into the connector's mm; the input has no unit
    EXPECT_EQ(into(plan, "sub.through.Float64_discrete_input").path,
              "decay.x -> sub.x -> sub.through.Float64_discrete_input");
    ASSERT_NE(bound(plan, "ball.e"), nullptr);
    EXPECT_EQ(bound(plan, "ball.e")->value.floats, std::vector<double>{0.5});
    // Real of FMI 2.0 and Float64 of 3.0 land in the same list of doubles.
    EXPECT_EQ(bound(plan, "decay.k")->value.floats, std::vector<double>{2});
}

}  // namespace
