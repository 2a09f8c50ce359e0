/*
 * Turns a resolved plan into the text of the info command, appending to one string from top to
 * bottom. Names and binding values go through printable on the way, and times and step sizes
 * through shortestNumber. The plan is only read. Root connectors, evaluation and warnings get a
 * section only when there is something to show, while components, connections and bindings print
 * their count even when it is 0.
 */
#include "simulator/system/system_info.h"

#include "simulator/model/numbers.h"

namespace ssp {

namespace {

// A separator is added only when a name already stands before it: co-simulation with model
// exchange gives "CoSimulation, ModelExchange", model exchange alone has no leading comma. With
// none of the three the result is empty.
std::string interfaces(const ModelDescription& model) {
    std::string text;
    if (model.coSimulation.present) text += "CoSimulation";
    if (model.modelExchange.present) text += std::string(text.empty() ? "" : ", ") + "ModelExchange";
    if (model.scheduledExecution) text += std::string(text.empty() ? "" : ", ") + "ScheduledExecution";
    return text;
}

// Names from files reach a terminal: control characters become spaces.
std::string printable(const std::string& text) {
    std::string out = text;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // count as below 0x20 and be blanked.
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    return out;
}

}  // namespace

std::string formatSystemInfo(const Plan& plan, const std::string& evaluation) {
    std::string out;
    out += "System:       " + printable(plan.systemName) + " (SSP " + plan.ssdVersion + ")\n";
    out += "Source:       " + printable(plan.source) + "\n";
    const PlanExperiment& e = plan.experiment;
    out += "Experiment:   start " + (e.startTime ? shortestNumber(*e.startTime) : std::string("-")) + ", stop " +
           (e.stopTime ? shortestNumber(*e.stopTime) : std::string("-")) + ", step " +
           (e.stepSize ? shortestNumber(*e.stepSize) + " (" + e.stepSizeSource + ")" : std::string("-")) + "\n";

    out += "\nComponents (" + std::to_string(plan.components.size()) + "):\n";
    for (const PlanComponent& c : plan.components) {
        out += "  " + printable(c.name) + ": " + printable(c.model.modelName) + ", FMI " + c.model.fmiVersion + ", " +
               interfaces(c.model);
        if (c.implementation != Implementation::Any)
            out += std::string(", implementation ") + implementationName(c.implementation);
        if (c.stepSizeHint) out += ", step size hint " + shortestNumber(*c.stepSizeHint);
        out += "\n";
    }

    if (!plan.rootConnectors.empty()) {
        out += "\nConnectors of the system:\n";
        for (const RootConnector& r : plan.rootConnectors) {
            out += "  " + printable(r.name) + ": " + kindName(r.kind) + " " +
                   (r.enumeration ? "Enumeration" : typeName(r.type));
            if (!r.unit.empty()) out += " [" + printable(r.unit) + "]";
            if (r.text) out += " = " + printable(*r.text);
            out += "\n";
        }
    }

    out += "\nConnections (" + std::to_string(plan.connections.size()) + "):\n";
    for (const PlanConnection& c : plan.connections) {
        out += "  " + printable(c.path);
        if (!c.conversion.text.empty()) out += "  (" + printable(c.conversion.text) + ")";
        out += "\n";
    }

    out += "\nBindings (" + std::to_string(plan.bindings.size()) + "):\n";
    for (const PlanBinding& b : plan.bindings) {
        // A binding names its target by position, so its indices must be valid for this plan's
        // components and for that component's variables.
        const PlanComponent& c = plan.components[b.component];
        out += "  " + printable(c.name + "." + c.model.variables[b.variable].name) + " = " + printable(b.text) + "  (" +
               phaseName(b.phase) + "; from " + printable(b.origin) + ")\n";
    }

    // Not passed through printable, which would turn its line breaks into spaces.
    if (!evaluation.empty()) out += "\n" + evaluation;
    if (!plan.warnings.empty()) {
        out += "\nWarnings:\n";
        for (const std::string& w : plan.warnings) out += "  " + printable(w) + "\n";
    }
    return out;
}

}  // namespace ssp
