// From the system as read to the plan a master runs: FMUs unpacked and
// named hierarchically, connectors matched with FMU variables, connections
// directed by their kinds and followed through nested systems to the FMU
// variables or root connectors at both ends, each with one conversion.
#include <algorithm>
#include <filesystem>
#include <set>

#include "simulator/model/failure.h"
#include "simulator/system/graph.h"

namespace ssp {

// Turns a parsed system file into a Plan with hierarchical component names and end-to-end
// connections. Resolver::run builds a Graph in fixed stages: scopes and their components,
// connector nodes, directed edges, then the plan's root connectors and connections; each stage
// looks up what the earlier ones stored. Scopes, nodes and edges refer to one another by index,
// since their vectors grow while they are built. A nested system's connector is a single node
// shared by the scope outside and the scope inside, which lets a walk over edges cross system
// borders. Contradictions throw Failure, while lesser slips are gathered in the plan's warnings.
// readPlan supplies a loader that unpacks FMUs, and resolvePlan runs the Resolver, then the
// parameter bindings on the finished graph.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Input:
            return "input";
        case Kind::Output:
            return "output";
        case Kind::Parameter:
            return "parameter";
        case Kind::CalculatedParameter:
            return "calculatedParameter";
        case Kind::Inout:
            return "inout";
        case Kind::StructuralParameter:
            return "structuralParameter";
        case Kind::Constant:
            return "constant";
        case Kind::Local:
            return "local";
        case Kind::Unspecified:
            return "unspecified";
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, so a
    // compiler can warn when a new kind lacks a name here.
    return "";
}

const char* implementationName(Implementation implementation) {
    switch (implementation) {
        case Implementation::Any:
            return "any";
        case Implementation::ModelExchange:
            return "ModelExchange";
        case Implementation::CoSimulation:
            return "CoSimulation";
        case Implementation::ScheduledExecution:
            return "ScheduledExecution";
    }
    return "";
}

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Configuration:
            return "configuration";
        case Phase::BeforeInitialization:
            return "before initialization";
        case Phase::DuringInitialization:
            return "initialization";
    }
    return "";
}

// The result points into components, so it holds only until that vector changes. Null means no
// component has this full hierarchical name.
const PlanComponent* Plan::component(const std::string& name) const {
    for (const PlanComponent& c : components)
        if (c.name == name) return &c;
    return nullptr;
}

const RootConnector* Plan::rootConnector(const std::string& name) const {
    for (const RootConnector& c : rootConnectors)
        if (c.name == name) return &c;
    return nullptr;
}

// Splits a dotted name against each component instead of at a fixed dot, because component names
// contain dots themselves. With components "a" and "a.b", the name "a.b.c" can mean variable "b.c"
// of the first and variable "c" of the second, and both are returned as (component index, variable
// index).
std::vector<std::pair<size_t, size_t>> Plan::variablesNamed(const std::string& name) const {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t c = 0; c < components.size(); ++c) {
        const PlanComponent& component = components[c];
        // At least one character must follow the dot: for component "ctl", "ctl." has size 4, not
        // above 3 + 1, and is skipped. The size test also keeps the index of the dot within the
        // string.
        if (name.size() <= component.name.size() + 1 || name.compare(0, component.name.size(), component.name) != 0 ||
            name[component.name.size()] != '.')
            continue;
        const std::string rest = name.substr(component.name.size() + 1);
        // The variable's index is its distance from the start of the component's own variables.
        // Aliases are tried only when no variable has the name itself.
        if (const ScalarVariable* v = component.model.find(rest))
            found.emplace_back(c, static_cast<size_t>(v - component.model.variables.data()));
        else
            for (const auto& alias : component.model.aliases)
                if (alias.first == rest) found.emplace_back(c, alias.second);
    }
    return found;
}

// A variable reached through an alias is given here under its own name, as only its index is kept
// in the endpoint.
std::string Plan::nameOf(const Endpoint& endpoint) const {
    if (endpoint.root) return rootConnectors[endpoint.connector].name;
    const PlanComponent& c = components[endpoint.component];
    return c.name + "." + c.model.variables[endpoint.variable].name;
}

namespace {

// Has to hold every kind but Unspecified, since legalWithWildcards tries nothing else; a kind left
// out could never be connected.
constexpr Kind kConcreteKinds[] = {
    Kind::Input,    Kind::Output, Kind::Parameter, Kind::CalculatedParameter, Kind::Inout, Kind::StructuralParameter,
    Kind::Constant, Kind::Local};

// Whether a connector of (owner, kind) may feed one of (owner, kind):
// owner true for the system's own connector, false for an element's.
bool legal(bool fromSystem, Kind from, bool toSystem, Kind to) {
    using K = Kind;
    struct Row {
        bool fromSystem;
        K from;
        bool toSystem;
        std::vector<K> to;
    };
    // A pair without a row is illegal. Ownership is judged from the system that holds the
    // connection, so a nested system's input is an element's connector outside, where it is fed,
    // and the system's own inside, where it feeds. No row has an element's input or parameter as
    // its source, nor a system's own output.
    static const Row kRows[] = {
        {true, K::Parameter, true, {K::CalculatedParameter, K::Output, K::Local}},
        {true, K::Parameter, false, {K::Parameter, K::Input, K::Inout}},
        {true, K::Input, true, {K::Output, K::Local}},
        {true, K::Input, false, {K::Input, K::Inout}},
        {true, K::StructuralParameter, true, {K::CalculatedParameter, K::Output, K::Local}},
        {true, K::StructuralParameter, false, {K::StructuralParameter, K::Parameter, K::Input, K::Inout}},
        {false, K::CalculatedParameter, false, {K::Parameter, K::Input, K::Inout}},
        {false, K::CalculatedParameter, true, {K::CalculatedParameter, K::Output, K::Local}},
        {false, K::Output, false, {K::Input, K::Inout}},
        {false, K::Output, true, {K::Output, K::Local}},
        {false, K::Inout, false, {K::Input}},
        {false, K::Inout, true, {K::Output, K::Local}},
        {false, K::Constant, false, {K::StructuralParameter, K::Parameter, K::Input, K::Inout}},
        {false, K::Constant, true, {K::Constant, K::CalculatedParameter, K::Output, K::Local}},
        {false, K::Local, false, {K::Input, K::Inout}},
        {false, K::Local, true, {K::Output, K::Local}},
    };
    for (const Row& row : kRows)
        if (row.fromSystem == fromSystem && row.from == from && row.toSystem == toSystem &&
            std::find(row.to.begin(), row.to.end(), to) != row.to.end())
            return true;
    return false;
}

// Unspecified stands for each concrete kind in turn, and one legal combination is enough. A
// system's unspecified connector may feed an element's input, as Input to Input is in the table,
// while no row starts at an element's input; the direction is thus settled by the known end alone.
bool legalWithWildcards(bool fromSystem, Kind from, bool toSystem, Kind to) {
    for (Kind f : kConcreteKinds) {
        if (from != Kind::Unspecified && f != from) continue;
        for (Kind t : kConcreteKinds) {
            if (to != Kind::Unspecified && t != to) continue;
            if (legal(fromSystem, f, toSystem, t)) return true;
        }
    }
    return false;
}

// The kind an FMU variable's causality gives.
Kind kindOf(const ScalarVariable& variable) {
    // Causality decides first, so an output with variability "constant" is an Output. Only when
    // none of these causalities applies does variability tell Constant from Local, and any other
    // causality, or an empty one, ends up as Local.
    const std::string& c = variable.causality;
    if (c == "input") return Kind::Input;
    if (c == "output") return Kind::Output;
    if (c == "parameter") return Kind::Parameter;
    if (c == "calculatedParameter") return Kind::CalculatedParameter;
    if (c == "structuralParameter") return Kind::StructuralParameter;
    if (variable.variability == "constant") return Kind::Constant;
    return Kind::Local;
}

bool isEnumeration(const ScalarVariable& variable) { return variable.typeName == "Enumeration"; }

// Types a connection may join: the same, or two enumerations.
bool compatible(VariableType a, bool enumA, VariableType b, bool enumB) {
    // An enumeration never joins a plain integer, even though its items have integer values. Which
    // two enumerations meet is not compared.
    if (enumA || enumB) return enumA && enumB;
    return a == b;
}

std::string typeText(VariableType type, bool enumeration) { return enumeration ? "Enumeration" : typeName(type); }

// A connector whose kind or type does not match its FMU variable: an error
// once a connection uses it.
struct Mismatch {
    // Index into the graph's nodes, by which end() recognises a connection that uses the
    // connector.
    int node;
    std::string what;
};

// Keeps the loader by reference and the Graph as a member that refers to the caller's Plan, so the
// loader and the plan must outlive the Resolver, and the Resolver must outlive any use of the
// Graph that run returns.
class Resolver {
public:
    Resolver(const std::shared_ptr<SystemFile>& file, const FmuLoader& loader, Plan& plan)
        : file_(file), loader_(loader), graph_{plan, {}, {}, {}, {}, {}} {}

    // Meant to be called once per Resolver: each stage appends to the graph and the plan, and
    // nothing is cleared first.
    Graph& run() {
        Plan& plan = graph_.plan;
        plan.systemName = file_->system->name;
        plan.ssdVersion = file_->version;
        plan.warnings = file_->warnings;
        plan.folders = file_->folders;
        plan.experiment.startTime = file_->startTime;
        plan.experiment.stopTime = file_->stopTime;
        // The root system's own step size wins over the file's. Its source is copied from the same
        // place, so the two stay a pair.
        if (file_->system->stepSize) {
            plan.experiment.stepSize = file_->system->stepSize;
            plan.experiment.stepSizeSource = file_->system->stepSizeSource;
        } else if (file_->stepSize) {
            plan.experiment.stepSize = file_->stepSize;
            plan.experiment.stepSizeSource = file_->stepSizeSource;
        }
        // The root system becomes scope 0 with an empty prefix; isRoot and rootConnectors rely on
        // that index.
        addScope(*file_->system, "", 0, nullptr);
        // Systems' connectors first: an element that is a system names them.
        for (size_t s = 0; s < graph_.scopes.size(); ++s) addSystemNodes(static_cast<int>(s));
        for (size_t s = 0; s < graph_.scopes.size(); ++s) addNodes(static_cast<int>(s));
        // Edges come after all nodes, because a connection in one scope may end at a connector of
        // a nested scope, and because the kinds that give its direction are filled in with the
        // nodes.
        for (size_t s = 0; s < graph_.scopes.size(); ++s) addEdges(static_cast<int>(s));
        // A connector at odds with its FMU that no connection uses harms nothing: a warning.
        for (const Mismatch& m : mismatches_) graph_.plan.warnings.push_back(m.what);
        // Must precede connections(), which fills in the types of these root connectors and refers
        // to them by position.
        rootConnectors();
        connections();
        return graph_;
    }

private:
    // Goes depth first, so a scope's index is lower than those of the systems nested in it. The
    // two element vectors get one entry per element, with -1 where the element is no system or no
    // FMU, so they can be indexed by element position.
    void addScope(const System& system, const std::string& prefix, int depth,
                  const std::vector<ParameterBinding>* componentBindings) {
        const int index = static_cast<int>(graph_.scopes.size());
        graph_.scopes.push_back(Scope{&system, prefix, depth, componentBindings, {}, {}});
        for (const Element& element : system.elements) {
            int sub = -1;
            int component = -1;
            if (element.system) {
                // The nested call pushes its own scope before anything else, so the current size
                // is the index it will take.
                sub = static_cast<int>(graph_.scopes.size());
                // The prefix grows by one name per level: element "b" within prefix "a." gives
                // "a.b.". A component that refers to another system hands down its bindings,
                // whereas a directly nested system gets null.
                addScope(*element.system, prefix + element.name + ".", depth + 1,
                         element.type == Element::Type::System ? nullptr : &element.bindings);
            } else if (element.type == Element::Type::Fmu) {
                component = addComponent(element, prefix);
            }
            // The scope is reached by index, since the nested calls may have reallocated the
            // vector and a reference taken earlier would dangle.
            graph_.scopes[index].elementScope.push_back(sub);
            graph_.scopes[index].elementComponent.push_back(component);
        }
    }

    // Returns the component's index in the plan. Two components with the same FMU path share one
    // loaded FMU and unpacked directory, but each gets its own copy of the model description.
    int addComponent(const Element& element, const std::string& prefix) {
        Plan& plan = graph_.plan;
        const std::string owner = element.where + ": component " + prefix + element.name;
        LoadedFmu fmu;
        auto cached = loaded_.find(element.fmuPath);
        if (cached == loaded_.end()) {
            try {
                fmu = loader_(element.fmuPath);
            } catch (const Failure& e) {
                // The loader knows only the path, so its failure is thrown again with the
                // component that asked for it.
                throw Failure(owner + ": " + e.what());
            }
            cached = loaded_.emplace(element.fmuPath, fmu).first;
            // The plan shares ownership of the folder, as the unpacked files are still needed
            // after the Resolver and its cache are gone. This happens once per FMU path, not once
            // per component.
            if (fmu.folder) plan.folders.push_back(fmu.folder);
        }
        PlanComponent component;
        component.name = prefix + element.name;
        component.fmuPath = element.fmuPath;
        component.unpackedDir = cached->second.unpackedDir;
        component.model = cached->second.model;
        component.fmiVersion = component.model.majorVersion;
        component.implementation = element.implementation;
        component.stepSizeHint = element.stepSizeHint;
        component.origin = element.where;
        for (const Dependencies& d : component.model.outputDependencies)
            component.outputDependencies.push_back({d.variable, d.on});
        for (const Dependencies& d : component.model.initialUnknowns)
            component.initialUnknowns.push_back({d.variable, d.on});
        const ModelDescription& model = component.model;
        // Any passes whatever the FMU declares; a named implementation must be present in its
        // model description.
        const bool offered = element.implementation == Implementation::Any ||
                             (element.implementation == Implementation::CoSimulation && model.coSimulation.present) ||
                             (element.implementation == Implementation::ModelExchange && model.modelExchange.present) ||
                             (element.implementation == Implementation::ScheduledExecution && model.scheduledExecution);
        if (!offered)
            throw Failure(owner + ": implementation " + implementationName(element.implementation) +
                          ", which its FMU does not offer");
        plan.components.push_back(std::move(component));
        return static_cast<int>(plan.components.size()) - 1;
    }

    int addNode(Node node) {
        const int index = static_cast<int>(graph_.nodes.size());
        // The key is read before the node is moved away. Nodes are never removed or reordered, so
        // the stored index stays good for the life of the graph.
        graph_.index[{node.scope, node.element, node.connector}] = index;
        graph_.nodes.push_back(std::move(node));
        return index;
    }

    // Copies what the system file itself says about a connector. Without a declared type the node
    // stays untyped, and its type may come later from an FMU variable or, for a root connector,
    // from the far end of a connection.
    void declare(Node& node, const Connector& connector, const Definitions* definitions) {
        node.kind = connector.kind;
        node.where = connector.where;
        if (connector.type) {
            node.typed = true;
            node.type = connector.type->type;
            node.enumeration = connector.type->enumeration;
            if (node.enumeration && definitions != nullptr)
                node.enumerationType = definitions->enumeration(connector.type->enumerationName);
            node.unit = unitInfo(connector.type->unit, definitions, nullptr);
        }
    }

    // The node's element is left at its default, and lookups of a system's own connectors use -1
    // in that place.
    void addSystemNodes(int s) {
        const Scope& scope = graph_.scopes[s];
        for (const Connector& connector : scope.system->connectors) {
            Node node;
            node.scope = s;
            node.connector = connector.name;
            node.name = scope.prefix + connector.name;
            declare(node, connector, scope.system->definitions);
            addNode(std::move(node));
        }
    }

    // A component's connectors become nodes tied to FMU variables. A nested system's element gets
    // no nodes here, since those made by addSystemNodes stand for it.
    void addNodes(int s) {
        const Scope& scope = graph_.scopes[s];
        const System& system = *scope.system;
        for (size_t e = 0; e < system.elements.size(); ++e) {
            const Element& element = system.elements[e];
            if (element.system) {
                // The referenced system's connectors are the element's; what the component declares must be among them.
                for (const Connector& connector : element.connectors)
                    if (graph_.node(scope.elementScope[e], -1, connector.name) < 0)
                        graph_.plan.warnings.push_back(connector.where + ": component " + scope.prefix + element.name +
                                                       ": connector " + connector.name +
                                                       " is none of its system's connectors");
                continue;
            }
            const int c = scope.elementComponent[e];
            for (const Connector& connector : element.connectors) {
                Node node;
                node.scope = s;
                node.element = static_cast<int>(e);
                node.connector = connector.name;
                node.name = scope.prefix + element.name + "." + connector.name;
                declare(node, connector, system.definitions);
                if (c < 0) {  // a placeholder: its connectors lead nowhere
                    addNode(std::move(node));
                    continue;
                }
                const ModelDescription& model = graph_.plan.components[c].model;
                const ScalarVariable* variable = model.find(connector.name);
                // The alias loop points variable at an entry of the model's variables, so the
                // index computed from it below is right for both ways of finding it.
                if (variable == nullptr)
                    for (const auto& alias : model.aliases)
                        if (alias.first == connector.name) variable = &model.variables[alias.second];
                const std::string what = connector.where + ": component " + scope.prefix + element.name +
                                         ", connector " + connector.name + ": ";
                if (variable == nullptr) {
                    // The node is kept although it leads to no variable: a connection naming it
                    // then fails with this message instead of being told that the connector does
                    // not exist.
                    mismatches_.push_back({addNode(std::move(node)), what + "its FMU has no variable of that name"});
                    continue;
                }
                node.component = c;
                node.variable = static_cast<size_t>(variable - model.variables.data());
                std::string problem;
                const Kind kind = kindOf(*variable);
                // An unspecified kind is taken from the FMU variable, so wildcards remain only for
                // systems' own connectors and placeholders. Constant is also accepted where only
                // the variability says so: an output with variability "constant" is Output by
                // kindOf, yet may be declared constant.
                if (connector.kind == Kind::Unspecified)
                    node.kind = kind;
                else if (connector.kind != kind &&
                         !(connector.kind == Kind::Constant && variable->variability == "constant"))
                    problem = std::string("kind ") + kindName(connector.kind) + ", but its variable has causality " +
                              variable->causality;
                // Has to run before the lines below overwrite the declared type with the
                // variable's, or there would be nothing left to compare.
                if (node.typed && !compatible(node.type, node.enumeration, variable->type, isEnumeration(*variable)))
                    problem = "a type mismatch: the connector is " + typeText(node.type, node.enumeration) +
                              ", its variable " + typeText(variable->type, isEnumeration(*variable));
                // From here on the FMU variable's type counts, even where the connector declared
                // none, so edges between components can be checked and converted by real types.
                node.typed = true;
                node.type = variable->type;
                node.enumeration = isEnumeration(*variable);
                node.fmuEnumerationType = model.enumeration(variable->declaredType);
                // The FMU's own unit counts; a connector's declared one stands in where the variable has none.
                if (!variable->unit.empty()) node.unit = unitInfo(variable->unit, system.definitions, &model);
                // The mismatch needs the node's final index, so it is recorded after the node is
                // added.
                const int index = addNode(std::move(node));
                if (!problem.empty()) mismatches_.push_back({index, what + problem});
            }
        }
    }

    // One side of a connection as written in the file. Its system flag is the ownership that the
    // table of legal pairs asks for.
    struct End {
        int node;
        bool system;
        std::string label;  // "element output a.y"
    };

    // Finds the node for the start or end of a connection in scope s. Without an element name the
    // connector belongs to the system itself; with one it is the element's, which for a nested
    // system means the node in that system's own scope.
    End end(int s, const Connection& connection, bool start) {
        const Scope& scope = graph_.scopes[s];
        const System& system = *scope.system;
        const std::optional<std::string>& elementName = start ? connection.startElement : connection.endElement;
        const std::string& connector = start ? connection.startConnector : connection.endConnector;
        const std::string where = connection.where + ": connection in system " + scope.prefix + system.name + ": ";
        int node = -1;
        if (!elementName) {
            node = graph_.node(s, -1, connector);
            if (node < 0) throw Failure(where + "system " + system.name + " has no connector " + connector);
        } else {
            size_t e = 0;
            while (e < system.elements.size() && system.elements[e].name != *elementName) ++e;
            if (e == system.elements.size()) throw Failure(where + "no element is named " + *elementName);
            const Element& element = system.elements[e];
            node = element.system ? graph_.node(scope.elementScope[e], -1, connector)
                                  : graph_.node(s, static_cast<int>(e), connector);
            if (node < 0) {
                std::string hint;
                // Placeholders and nested systems have component -1 and so no model to search for
                // a hint.
                const int c = scope.elementComponent[e];
                if (c >= 0 && graph_.plan.components[c].model.find(connector) != nullptr)
                    hint = " (its FMU has such a variable; declare it as a connector)";
                throw Failure(where + "element " + *elementName + " has no connector " + connector + hint);
            }
            // A connector at odds with its FMU becomes an error only here, when a connection names
            // it. Those still recorded once all edges are added are therefore unused, and run
            // turns them into warnings.
            for (const Mismatch& m : mismatches_)
                if (m.node == node) throw Failure(m.what);
        }
        const Node& n = graph_.nodes[node];
        return End{node, !elementName,
                   std::string(elementName ? "element " : "system ") + kindName(n.kind) + " " + n.name};
    }

    // The order in which a connection is written does not matter. An element's input written first
    // and another element's output second is legal only backward, so the ends are swapped and the
    // edge runs from output to input.
    void addEdges(int s) {
        for (const Connection& connection : graph_.scopes[s].system->connections) {
            const End a = end(s, connection, true);
            const End b = end(s, connection, false);
            const Node& na = graph_.nodes[a.node];
            const Node& nb = graph_.nodes[b.node];
            const bool forward = legalWithWildcards(a.system, na.kind, b.system, nb.kind);
            const bool backward = legalWithWildcards(b.system, nb.kind, a.system, na.kind);
            const std::string where = connection.where + ": connection " + na.name + " - " + nb.name + ": ";
            // Equal answers mean trouble either way: both true, as for two unspecified element
            // connectors, leaves the direction open, and both false means that no row allows the
            // pair.
            if (forward == backward)
                throw Failure(
                    where +
                    (forward ? "its direction cannot be told from the kinds of " : "an illegal pair of kinds, ") +
                    a.label + " and " + b.label);
            const End& from = forward ? a : b;
            const End& to = forward ? b : a;
            Node& target = graph_.nodes[to.node];
            // Each node has at most one incoming edge. The walk back in connections() depends on
            // this, as it follows a single edge per node; outgoing edges may be many.
            if (target.incoming >= 0)
                throw Failure(where + "two sources for one input: " + target.name + " is fed by " +
                              graph_.nodes[graph_.edges[target.incoming].from].name + " (" +
                              graph_.edges[target.incoming].connection->where + ") and by " +
                              graph_.nodes[from.node].name);
            const Node& source = graph_.nodes[from.node];
            // An untyped end passes here and gets its type in connections() if it is a root
            // connector.
            if (source.typed && target.typed &&
                !compatible(source.type, source.enumeration, target.type, target.enumeration))
                throw Failure(where + "a type mismatch: " + source.name + " is " +
                              typeText(source.type, source.enumeration) + ", " + target.name + " is " +
                              typeText(target.type, target.enumeration));
            const int edge = static_cast<int>(graph_.edges.size());
            // The edge points to the connection inside the parsed file, so the system file must
            // stay alive as long as the graph is used.
            graph_.edges.push_back(Edge{from.node, to.node, &connection});
            target.incoming = edge;
            graph_.nodes[from.node].outgoing.push_back(edge);
        }
    }

    // plan.rootConnectors and graph_.rootNodes grow together, so a position in one is valid in the
    // other; endpointOf and connections() rely on that.
    void rootConnectors() {
        Plan& plan = graph_.plan;
        for (const Connector& connector : file_->system->connectors) {
            const int node = graph_.node(0, -1, connector.name);
            RootConnector root;
            root.name = connector.name;
            root.kind = connector.kind;
            root.origin = connector.where;
            if (connector.type) {
                root.type = connector.type->type;
                root.enumeration = connector.type->enumeration;
                root.unit = connector.type->unit;
            }
            plan.rootConnectors.push_back(root);
            graph_.rootNodes.push_back(node);
        }
    }

    bool isRoot(const Node& node) const { return node.scope == 0 && node.element == -1; }

    // The node must be the element within graph_.nodes and not a copy, since its index is computed
    // from its address. Any node that is not a root connector must belong to an FMU component.
    Endpoint endpointOf(const Node& node) const {
        Endpoint endpoint;
        if (isRoot(node)) {
            endpoint.root = true;
            endpoint.connector = static_cast<size_t>(
                std::find(graph_.rootNodes.begin(), graph_.rootNodes.end(), &node - graph_.nodes.data()) -
                graph_.rootNodes.begin());
        } else {
            endpoint.component = static_cast<size_t>(node.component);
            endpoint.variable = node.variable;
        }
        return endpoint;
    }

    // Starts at each fed FMU variable or root connector and walks back to where its value comes
    // from, so nested systems' connectors in between vanish from the plan. For a.y -> s.in ->
    // s.b.u, the target s.b.u yields one connection from a.y with a path of two edges.
    void connections() {
        Plan& plan = graph_.plan;
        // Remembers which root connectors have a type of their own or have been given one, so the
        // first connection with a typed end settles it and later ones leave it alone.
        std::vector<bool> typedRoot(plan.rootConnectors.size(), false);
        for (size_t r = 0; r < plan.rootConnectors.size(); ++r) typedRoot[r] = graph_.nodes[graph_.rootNodes[r]].typed;
        for (size_t t = 0; t < graph_.nodes.size(); ++t) {
            const Node& target = graph_.nodes[t];
            if (target.incoming < 0 || (target.component < 0 && !isRoot(target))) continue;
            std::vector<int> path;
            int at = static_cast<int>(t);
            while (graph_.nodes[at].incoming >= 0) {
                // A walk without repetition uses each edge at most once, so a longer path must be
                // circling through nested systems' connectors. Loops through an FMU do not come to
                // this, as the walk stops at its first component.
                if (path.size() > graph_.edges.size())
                    throw Failure(graph_.describe(graph_.nodes[at].incoming) +
                                  ": the connections form a loop of system connectors alone");
                path.push_back(graph_.nodes[at].incoming);
                at = graph_.edges[path.back()].from;
                if (graph_.nodes[at].component >= 0 || isRoot(graph_.nodes[at])) break;
            }
            // Edges were gathered from target to source; the conversion and the path text need
            // them in the direction the value flows.
            std::reverse(path.begin(), path.end());
            const Node& source = graph_.nodes[at];
            // The walk ended at a nested system's unfed connector or at a placeholder, so there is
            // no value to pass and the target gets no connection. Only an output or calculated
            // parameter with nothing behind it is worth a warning.
            if (source.component < 0 && !isRoot(source)) {
                if (source.element == -1 && (source.kind == Kind::Output || source.kind == Kind::CalculatedParameter))
                    plan.warnings.push_back(source.where + ": system output " + source.name +
                                            " has no source inside; " + target.name + " is left unconnected");
                continue;
            }
            // Sizes are known only for FMU variables, so a connection with a root connector at
            // either end is not checked.
            if (source.component >= 0 && target.component >= 0) {
                const uint64_t from = graph_.plan.components[source.component].model.variables[source.variable].size;
                const uint64_t to = graph_.plan.components[target.component].model.variables[target.variable].size;
                if (from != to)
                    throw Failure(graph_.describe(path.back()) + ": a size mismatch: " + source.name + " holds " +
                                  std::to_string(from) + " values, " + target.name + " " + std::to_string(to));
            }
            // The value's type: the source's, else the target's (an untyped root connector takes the other end's).
            const Node& typedEnd = source.typed || !target.typed ? source : target;
            PlanConnection connection;
            connection.source = endpointOf(source);
            connection.target = endpointOf(target);
            connection.origin = graph_.edges[path.back()].connection->where;
            connection.path = source.name;
            for (int e : path) connection.path += " -> " + graph_.nodes[graph_.edges[e].to].name;
            // Computed before the root nodes below take on the other end's unit, so it sees the
            // units as declared.
            connection.conversion = graph_.chain(path, typedEnd.type);
            // At most one end gets filled in from the other. A declared unit of the root connector
            // is kept, even when its type is taken from the far end.
            for (const Endpoint* end : {&connection.source, &connection.target}) {
                if (!end->root || typedRoot[end->connector]) continue;
                RootConnector& root = plan.rootConnectors[end->connector];
                root.type = typedEnd.type;
                root.enumeration = typedEnd.enumeration;
                if (root.unit.empty()) root.unit = typedEnd.unit.name;
                typedRoot[end->connector] = typedEnd.typed;
                // Values bound to it are then read in that type and unit.
                Node& node = graph_.nodes[graph_.rootNodes[end->connector]];
                // Both ends are untyped here and this node is the one chosen as typedEnd, so there
                // is nothing to copy.
                if (&node == &typedEnd) continue;
                node.typed = typedEnd.typed;
                node.type = typedEnd.type;
                node.enumeration = typedEnd.enumeration;
                node.enumerationType = typedEnd.enumerationType;
                node.fmuEnumerationType = typedEnd.fmuEnumerationType;
                if (node.unit.name.empty()) node.unit = typedEnd.unit;
            }
            plan.connections.push_back(std::move(connection));
        }
        // Covers only root outputs without any incoming edge. One fed by a nested system's output
        // that itself lacks a source was already reported in the loop above.
        for (size_t r = 0; r < plan.rootConnectors.size(); ++r) {
            const Node& node = graph_.nodes[graph_.rootNodes[r]];
            if (node.incoming < 0 && (node.kind == Kind::Output || node.kind == Kind::CalculatedParameter))
                plan.warnings.push_back(node.where + ": system output " + node.name + " has no source");
        }
        // FMU targets come first, grouped by component and then by variable, and root connectors
        // follow, because false sorts before true. Equal keys, as when a variable is fed under its
        // name and under an alias, keep the order of their nodes.
        std::stable_sort(
            plan.connections.begin(), plan.connections.end(), [](const PlanConnection& a, const PlanConnection& b) {
                return std::make_tuple(a.target.root, a.target.component, a.target.variable, a.target.connector) <
                       std::make_tuple(b.target.root, b.target.component, b.target.variable, b.target.connector);
            });
    }

    // Shared, so that the systems and connections the graph points to stay alive.
    std::shared_ptr<SystemFile> file_;
    const FmuLoader& loader_;
    Graph graph_;
    // Keyed by FMU path; the loader runs once for each path.
    std::map<std::string, LoadedFmu> loaded_;
    std::vector<Mismatch> mismatches_;
};

// Looks an item up in the enumeration declared by the system first and in the FMU's own second. A
// result of 0 can be a real item, so only found tells whether the name exists.
int64_t itemValue(const Node& node, const std::string& name, bool* found) {
    *found = true;
    if (node.enumerationType != nullptr)
        for (const auto& item : node.enumerationType->items)
            if (item.first == name) return item.second;
    if (node.fmuEnumerationType != nullptr)
        for (const auto& item : node.fmuEnumerationType->items)
            if (item.first == name) return item.second;
    *found = false;
    return 0;
}

}  // namespace

std::string Graph::describe(int edge) const {
    const Edge& e = edges[edge];
    return e.connection->where + ": connection " + nodes[e.from].name + " -> " + nodes[e.to].name;
}

// Folds the edges from source to target into one conversion, applied in a single step. A given
// start unit replaces that of the first node. Within an edge the unit is converted before the
// transformation: 10 degC into K is 283.15, and a linear step with factor 2 and offset 1 then
// gives 567.3, the same as factor 2 and offset 547.3 at once.
Conversion Graph::chain(const std::vector<int>& path, VariableType type, const UnitInfo* start) const {
    Conversion result;
    result.form = formFor(type);
    // Types whose form is None have no conversion at all, so units and transformations on the path
    // are not looked at.
    if (result.form == Conversion::Form::None || path.empty()) return result;
    UnitInfo unit = start != nullptr ? *start : nodes[edges[path.front()].from].unit;
    const std::string firstUnit = unit.name;
    for (int e : path) {
        const Edge& edge = edges[e];
        const Node& from = nodes[edge.from];
        const Node& to = nodes[edge.to];
        const Connection& connection = *edge.connection;
        Conversion hop;
        hop.form = result.form;
        // A connector without a unit converts nothing, and the value keeps the unit it had. From m
        // through an unnamed connector to cm, the first edge leaves the value alone and the second
        // multiplies it by 100.
        if (result.form == Conversion::Form::Linear && !connection.suppressUnitConversion && !to.unit.name.empty()) {
            const std::string why = unitConversion(unit, to.unit, hop.factor, hop.offset);
            if (!why.empty())
                throw Failure(describe(e) + ": " + why +
                              " (suppressUnitConversion=\"true\" connects them unconverted)");
        }
        // Taken over even when conversion was suppressed: the number is then read as being in the
        // new unit, and later edges convert from that one.
        if (!to.unit.name.empty()) unit = to.unit;
        const Transformation& t = connection.transformation;
        // Always throws, so the cases below that call it go on only when the transformation suits
        // the type.
        const auto refuse = [&](const char* what) {
            throw Failure(describe(e) + ": " + what + " on a connection of " + typeName(type) + " values");
        };
        Conversion step;
        step.form = result.form;
        switch (t.type) {
            case Transformation::Type::None:
                break;
            case Transformation::Type::Linear:
                if (result.form != Conversion::Form::Linear) refuse("a LinearTransformation");
                step.factor = t.factor;
                step.offset = t.offset;
                break;
            case Transformation::Type::BooleanMapping:
                if (result.form != Conversion::Form::Boolean) refuse("a BooleanMappingTransformation");
                step.booleanMap = t.booleans;
                break;
            case Transformation::Type::IntegerMapping:
                if (result.form != Conversion::Form::Integer) refuse("an IntegerMappingTransformation");
                step.integerMap = t.integers;
                // Sorted by source value, as is the map built from enumeration names, so the order
                // written in the file has no effect.
                std::sort(step.integerMap.begin(), step.integerMap.end());
                break;
            case Transformation::Type::EnumerationMapping:
                if (!from.enumeration || !to.enumeration) refuse("an EnumerationMappingTransformation");
                // Names are resolved here, leaving only integer pairs for the run. If "Off" is 0
                // at the source and "Closed" is 2 at the target, mapping one to the other becomes
                // the pair (0, 2).
                for (const auto& [sourceName, targetName] : t.names) {
                    bool foundSource = false;
                    bool foundTarget = false;
                    const int64_t source = itemValue(from, sourceName, &foundSource);
                    const int64_t target = itemValue(to, targetName, &foundTarget);
                    // A name missing at the source is reported first; the target's is named only
                    // when the source's was found.
                    if (!foundSource || !foundTarget)
                        throw Failure(describe(e) + ": the enumeration mapping names " +
                                      (foundSource ? targetName : sourceName) + ", which is no item of " +
                                      (foundSource ? to.name : from.name) + "'s enumeration");
                    step.integerMap.emplace_back(source, target);
                }
                std::sort(step.integerMap.begin(), step.integerMap.end());
                break;
        }
        // What the earlier edges gave comes first and this edge second. The operands cannot be
        // swapped, as scaling and then shifting differs from shifting and then scaling.
        result = compose(result, compose(hop, step));
    }
    // The qualifier is needed because Graph::describe hides the free function of that name here.
    // Units are mentioned only when a numeric value starts and ends in differently named ones.
    ssp::describe(result, firstUnit != unit.name && !firstUnit.empty() && !unit.name.empty() &&
                                  result.form == Conversion::Form::Linear
                              ? firstUnit + " -> " + unit.name
                              : "");
    // An identity becomes None, but only when there is no text to keep: a change of unit name with
    // equal values still shows up in the plan.
    if (isIdentity(result) && result.text.empty()) result.form = Conversion::Form::None;
    return result;
}

// The graph refers to the local plan and belongs to the resolver, so both have to exist until the
// bindings are resolved. Bindings come last because they need the types and units that
// connections() gives to untyped root connectors.
Plan resolvePlan(const std::shared_ptr<SystemFile>& file, const FmuLoader& loader, const UnpackLimits& limits) {
    Plan plan;
    Resolver resolver(file, loader, plan);
    Graph& graph = resolver.run();
    resolveBindings(graph, limits);
    // One line per warning: a slip seen again in one file says nothing new.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    // Keeps the first of equal warnings, in their original order. The set takes its copy before
    // the string is moved, so the comparison is never made with an emptied one.
    for (std::string& warning : plan.warnings)
        if (seen.insert(warning).second) unique.push_back(std::move(warning));
    plan.warnings = std::move(unique);
    return plan;
}

Plan readPlan(const std::string& path, const UnpackLimits& limits) {
    const std::shared_ptr<SystemFile> file = readSystemFile(path, limits);
    // Takes limits by reference, which holds because the loader is used only during the
    // resolvePlan call below.
    const FmuLoader loader = [&limits](const std::string& fmu) {
        LoadedFmu loaded;
        loaded.folder = std::make_shared<TempDir>("fmu-system-");
        loaded.folder->removeOnSignals();
        unpackArchive(fmu, loaded.folder->path(), limits);
        // Made absolute so that the path still leads to the files if the working directory changes
        // later.
        loaded.unpackedDir = std::filesystem::absolute(loaded.folder->path()).string();
        loaded.model = readModelDescription(loaded.folder->path() + "/modelDescription.xml");
        return loaded;
    };
    Plan plan = resolvePlan(file, loader, limits);
    plan.source = path;
    return plan;
}

}  // namespace ssp
