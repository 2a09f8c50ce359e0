// Arbitrary bytes as a SystemStructure.ssd, read and resolved into a plan
// over one FMU model that stands for every component: a plan whose every
// connection and binding names components, variables and connectors that
// exist, with one source per destination and values of the variables' sizes,
// or a Failure that names the file; nothing else.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "reader_fuzzing.h"
#include "simulator/model/failure.h"
#include "simulator/system/graph.h"
#include "simulator/system/system_info.h"

namespace {

// Real, Integer, Boolean and Enumeration each have an input and an output here, so a system can
// connect variables of one type or mix them. y is in degC and u in K with one base unit, so 20 in
// y means 293.15 in u. The indexes under Outputs are positions in ModelVariables counted from 1,
// so 5 is m; a variable inserted before m shifts them.
const char* const kModel2 = R"(<?xml version="1.0"?>
<fmiModelDescription fmiVersion="2.0" modelName="m" guid="{g}">
  <CoSimulation modelIdentifier="m"/>
  <UnitDefinitions><Unit name="K"><BaseUnit K="1"/></Unit><Unit name="degC"><BaseUnit K="1" offset="273.15"/></Unit></UnitDefinitions>
  <TypeDefinitions><SimpleType name="E"><Enumeration><Item name="a" value="1"/><Item name="b" value="2"/></Enumeration></SimpleType></TypeDefinitions>
  <ModelVariables>
    <ScalarVariable name="u" valueReference="1" causality="input"><Real unit="K" start="0"/></ScalarVariable>
    <ScalarVariable name="y" valueReference="2" causality="output"><Real unit="degC"/></ScalarVariable>
    <ScalarVariable name="k" valueReference="3" causality="parameter" variability="fixed"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="n" valueReference="4" causality="input" variability="discrete"><Integer start="0"/></ScalarVariable>
    <ScalarVariable name="m" valueReference="5" causality="output" variability="discrete"><Integer/></ScalarVariable>
    <ScalarVariable name="b" valueReference="6" causality="input" variability="discrete"><Boolean start="false"/></ScalarVariable>
    <ScalarVariable name="c" valueReference="7" causality="output" variability="discrete"><Boolean/></ScalarVariable>
    <ScalarVariable name="e" valueReference="8" causality="input" variability="discrete"><Enumeration declaredType="E" start="1"/></ScalarVariable>
    <ScalarVariable name="f" valueReference="9" causality="output" variability="discrete"><Enumeration declaredType="E"/></ScalarVariable>
    <ScalarVariable name="s" valueReference="10" causality="parameter" variability="fixed"><String start=""/></ScalarVariable>
    <ScalarVariable name="cp" valueReference="11" causality="calculatedParameter" variability="fixed"><Real/></ScalarVariable>
    <ScalarVariable name="p.e[2]" valueReference="12" causality="parameter" variability="fixed"><Real start="0"/></ScalarVariable>
  </ModelVariables>
  <ModelStructure><Outputs><Unknown index="2" dependencies="1"/><Unknown index="5"/><Unknown index="7"/><Unknown index="9"/></Outputs></ModelStructure>
</fmiModelDescription>
)";

// The start value of N gives the length of the array a: N is 2, so a carries two start values, and
// the two must change together. The alias v shares value reference 1 with u.
const char* const kModel3 = R"(<?xml version="1.0"?>
<fmiModelDescription fmiVersion="3.0" modelName="m3" instantiationToken="{g}">
  <CoSimulation modelIdentifier="m3"/>
  <ModelVariables>
    <Float64 name="u" valueReference="1" causality="input" start="0"><Alias name="v"/></Float64>
    <Float32 name="y" valueReference="2" causality="output"/>
    <UInt64 name="N" valueReference="3" causality="structuralParameter" variability="fixed" start="2"/>
    <Float64 name="a" valueReference="4" causality="parameter" variability="fixed" start="0 0"><Dimension valueReference="3"/></Float64>
    <Int64 name="i" valueReference="5" causality="input" variability="discrete" start="0"/>
    <Binary name="bin" valueReference="6" causality="input" variability="discrete"/>
  </ModelVariables>
  <ModelStructure><Output valueReference="2" dependencies="1"/></ModelStructure>
</fmiModelDescription>
)";

// Gives FMU elements their source text as the path, so the loader can choose a model from it
// without a file on disk. It descends into nested systems, since their components need paths too;
// an element without a source keeps what the parser left.
void useSourcesAsPaths(ssp::System& system) {
    for (ssp::Element& element : system.elements) {
        if (element.type == ssp::Element::Type::Fmu && element.source) element.fmuPath = *element.source;
        if (element.system) useSourcesAsPaths(*element.system);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both models are parsed once, on the first input, and outside the try block, so a Failure in
    // these constants is not mistaken for a refusal of the input.
    static const ssp::LoadedFmu fmi2{scratchFolder(), nullptr, parseModelDescription(kModel2, "model 2")};
    static const ssp::LoadedFmu fmi3{scratchFolder(), nullptr, parseModelDescription(kModel3, "model 3")};
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = "SystemStructure.ssd";
    try {
        const std::shared_ptr<ssp::SystemFile> file = ssp::parseSsd(text, name);
        // Has to come before resolvePlan, which is handed the same file object and the loader.
        useSourcesAsPaths(*file->system);
        // The fuzzer's bytes pick the FMI version through the path: "a3.fmu" gives the 3.0 model,
        // "a.fmu" the 2.0 one.
        const ssp::FmuLoader loader = [](const std::string& path) {
            return path.find('3') != std::string::npos ? fmi3 : fmi2;
        };
        const ssp::Plan plan = ssp::resolvePlan(file, loader, UnpackLimits{1 << 16, 16});
        // A root end is looked up by connector alone, any other end by component and variable. The
        // component is tested first because it then indexes the plan.
        const auto valid = [&](const ssp::Endpoint& end) {
            if (end.root) return end.connector < plan.rootConnectors.size();
            return end.component < plan.components.size() &&
                   end.variable < plan.components[end.component].model.variables.size();
        };
        // The root flag is part of the key, so a root connector never collides with a component's
        // variable that has the same numbers.
        std::set<std::tuple<bool, size_t, size_t, size_t>> targets;
        for (const ssp::PlanConnection& c : plan.connections) {
            // Comes before the size comparison, which indexes the plan with these same ends.
            check(valid(c.source) && valid(c.target), "a connection to something that is not there");
            const ssp::Endpoint& t = c.target;
            check(targets.emplace(t.root, t.component, t.variable, t.connector).second, "two sources for one target");
            // A root end has no component variable to take a size from, so sizes are compared only
            // between two components.
            if (!c.source.root && !c.target.root)
                check(plan.components[c.source.component].model.variables[c.source.variable].size ==
                          plan.components[c.target.component].model.variables[c.target.variable].size,
                      "a connection between variables of different sizes");
            // The names are dropped; the calls let the sanitizers watch the lookup for both kinds
            // of end.
            plan.nameOf(c.source);
            plan.nameOf(c.target);
        }
        std::set<std::pair<size_t, size_t>> bound;
        for (const ssp::PlanBinding& b : plan.bindings) {
            check(b.component < plan.components.size() &&
                      b.variable < plan.components[b.component].model.variables.size(),
                  "a binding to a variable that is not there");
            check(bound.emplace(b.component, b.variable).second, "two bindings of one variable");
            const ScalarVariable& variable = plan.components[b.component].model.variables[b.variable];
            // Values are counted as the variable's own type, so an array of two elements needs two
            // and a scalar one.
            check(b.value.count(variable.type) == variable.size, "a binding of another size than its variable");
        }
        for (const std::string& warning : plan.warnings)
            check(warning.rfind(name, 0) == 0, "a warning without its file: " + warning);
        ssp::formatSystemInfo(plan, "");
    } catch (const Failure& e) {
        const std::string message = e.what();
        // The name has 19 characters, so a message needs at least 22: the name, two for a
        // separator and one of explanation. Exceptions other than Failure are not caught and end
        // the run.
        check(message.rfind(name, 0) == 0 && message.size() > name.size() + 2, "an error without its file: " + message);
    }
    return 0;
}
