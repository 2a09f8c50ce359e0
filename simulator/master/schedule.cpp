/*
 * Turns a plan's connections into an evaluation order and renders it as text. makeSchedule
 * collects refusals, then builds two directed graphs and runs both through orderedComponents,
 * which groups the nodes of a loop and puts sources before what they feed. The stepping graph has
 * components as nodes and feedthrough as edges; its loops become cycles, which are either iterated
 * or handed to breakCycle to lose connections until an order exists. The initialization graph has
 * single variables and root connectors as nodes, and its loops become algebraic loops. Connections
 * are passed around as indexes into plan.connections, so a schedule is meaningful only with the
 * plan it was made from.
 */
#include "simulator/master/schedule.h"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <set>

namespace ssp {

// Any value other than Jacobi is named Gauss-Seidel.
const char* algorithmName(MasterAlgorithm algorithm) {
    return algorithm == MasterAlgorithm::Jacobi ? "Jacobi" : "Gauss-Seidel";
}

// Strongly connected components of a directed graph, each in ascending
// node order, the components in topological order (sources first; of those
// ready together, the one with the smallest node first).
std::vector<std::vector<size_t>> orderedComponents(size_t n, const std::vector<std::vector<size_t>>& edges) {
    // Tarjan's algorithm, iterative so that no input can exhaust the stack.
    std::vector<size_t> index(n, SIZE_MAX), low(n, 0), sccOf(n, SIZE_MAX);
    // Tells whether a visited node is still waiting for its component to be closed. The index
    // alone cannot tell, since it stays set after the node has been assigned.
    std::vector<bool> onStack(n, false);
    std::vector<size_t> stack;
    std::vector<std::vector<size_t>> sccs;
    size_t next = 0;
    for (size_t root = 0; root < n; ++root) {
        if (index[root] != SIZE_MAX) continue;
        // Stands in for the call stack: each entry is a node and the position of its next edge to
        // follow, so a node resumes where it left off once the nodes below it are done.
        std::vector<std::pair<size_t, size_t>> work{{root, 0}};
        index[root] = low[root] = next++;
        stack.push_back(root);
        onStack[root] = true;
        while (!work.empty()) {
            // These are references into work.back(), so they dangle as soon as work grows or
            // shrinks. That is why the edge position is advanced before the push below, and why
            // the loop continues right after it.
            auto& [node, edge] = work.back();
            if (edge < edges[node].size()) {
                const size_t to = edges[node][edge++];
                if (index[to] == SIZE_MAX) {
                    index[to] = low[to] = next++;
                    stack.push_back(to);
                    onStack[to] = true;
                    work.push_back({to, 0});
                } else if (onStack[to]) {
                    // Only nodes still on the stack count. An edge into an already closed
                    // component must not lower this value, or two separate components would be
                    // merged.
                    low[node] = std::min(low[node], index[to]);
                }
                continue;
            }
            // Nothing reachable from this node leads back above it, so it and everything over it
            // on the stack form one component. Components close sinks first, the reverse of the
            // wanted order, hence the second pass below.
            if (low[node] == index[node]) {
                std::vector<size_t> scc;
                size_t member;
                do {
                    member = stack.back();
                    stack.pop_back();
                    onStack[member] = false;
                    sccOf[member] = sccs.size();
                    scc.push_back(member);
                } while (member != node);
                // Ascending order makes front() the smallest node, which the ready queue below
                // uses as its key, and lets callers use binary_search on the result.
                std::sort(scc.begin(), scc.end());
                sccs.push_back(std::move(scc));
            }
            // The node is copied because popping the entry destroys what the reference points to,
            // while its low value is still needed for the parent.
            const size_t done = node;
            work.pop_back();
            if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
        }
    }
    // Kahn's algorithm over the condensation, smallest first among the ready.
    std::vector<std::set<size_t>> after(sccs.size());
    // Counts the distinct components that must come before each one. The insert into the set
    // succeeds once per pair, so parallel edges count once, matching the single decrement later;
    // counted twice, a component would never become ready.
    std::vector<size_t> before(sccs.size(), 0);
    for (size_t from = 0; from < n; ++from)
        for (size_t to : edges[from])
            if (sccOf[from] != sccOf[to] && after[sccOf[from]].insert(sccOf[to]).second) ++before[sccOf[to]];
    using Ready = std::pair<size_t, size_t>;  // (smallest node, scc)
    // With std::greater the queue yields the smallest pair first. For three nodes and the single
    // edge 2 -> 0, nodes 1 and 2 are ready at the start and 0 is not, so the result is {1}, {2},
    // {0}.
    std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
    for (size_t i = 0; i < sccs.size(); ++i)
        if (before[i] == 0) ready.push({sccs[i].front(), i});
    std::vector<std::vector<size_t>> ordered;
    while (!ready.empty()) {
        const size_t i = ready.top().second;
        ready.pop();
        ordered.push_back(sccs[i]);
        for (size_t j : after[i])
            if (--before[j] == 0) ready.push({sccs[j].front(), j});
    }
    return ordered;
}

namespace {

// Tells a node that loops onto itself from one in no loop at all: orderedComponents returns both
// as a component of size one.
bool hasSelfEdge(const std::vector<std::vector<size_t>>& edges, size_t node) {
    return std::find(edges[node].begin(), edges[node].end(), node) != edges[node].end();
}

// The endpoint must not be a root connector: component and variable are used as indexes without a
// check.
const ScalarVariable& variableOf(const Plan& plan, const Endpoint& endpoint) {
    return plan.components[endpoint.component].model.variables[endpoint.variable];
}

// Whether one of the component's outputs that feed a connection (`used`)
// depends directly on the variable at position `input`: no declaration means
// that it does. An output that feeds nothing orders no step.
bool feedsThrough(const PlanComponent& component, size_t input, const std::set<size_t>& used) {
    const ModelDescription& model = component.model;
    for (size_t output : used) {
        // A connected variable of another causality is skipped, so it adds no feedthrough.
        if (model.variables[output].causality != "output") continue;
        const VariableDependencies* entry = nullptr;
        for (const VariableDependencies& dependencies : component.outputDependencies)
            if (dependencies.variable == output) entry = &dependencies;
        // A missing entry or a missing list means dependence on everything, whereas a list that is
        // present but empty means dependence on nothing. The two must not be confused.
        if (entry == nullptr || !entry->on) return true;
        if (std::find(entry->on->begin(), entry->on->end(), input) != entry->on->end()) return true;
    }
    return false;
}

// Whether, in Initialization Mode, the variable at `output` depends on the
// one at `on` (InitialUnknowns; no declaration means dependence).
bool initiallyDepends(const PlanComponent& component, size_t output, size_t on) {
    // The first entry for the output decides. An output absent from a list that is not empty
    // depends on nothing, since the fallback below applies only when the list is empty.
    for (const VariableDependencies& entry : component.initialUnknowns)
        if (entry.variable == output)
            return !entry.on || std::find(entry.on->begin(), entry.on->end(), on) != entry.on->end();
    // Not an initial unknown: a value fixed by its start, unless the model lists none at all.
    return component.initialUnknowns.empty() &&
           effectiveInitial(component.model.variables[output], component.fmiVersion) != "exact";
}

}  // namespace

// False for a root connector and for a target that is not an input, such as a parameter; such
// connections put no edge into the stepping graph.
bool setWhileStepping(const Plan& plan, const PlanConnection& connection) {
    return !connection.target.root && variableOf(plan, connection.target).causality == "input";
}

namespace {

// The component-level edges of feedthrough: source component -> target
// component, with the connections that make each.
struct FeedthroughGraph {
    // Indexed by source component; each target appears once, however many connections lead to it.
    std::vector<std::vector<size_t>> edges;
    // Keyed by (source, target) component, with indexes into plan.connections in ascending order,
    // so front() is the earliest connection of the pair.
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> connections;
};

FeedthroughGraph feedthroughGraph(const Plan& plan) {
    FeedthroughGraph graph;
    graph.edges.resize(plan.components.size());
    // Per component, the variables that are the source of some connection. Connections to root
    // connectors are included, so an output that leaves the system also counts in the feedthrough
    // test.
    std::vector<std::set<size_t>> used(plan.components.size());
    for (const PlanConnection& connection : plan.connections)
        if (!connection.source.root) used[connection.source.component].insert(connection.source.variable);
    for (size_t k = 0; k < plan.connections.size(); ++k) {
        const PlanConnection& connection = plan.connections[k];
        if (connection.source.root || connection.target.root || !setWhileStepping(plan, connection)) continue;
        const size_t to = connection.target.component;
        // Without feedthrough the target may step before its source, so no edge is made. This is
        // what keeps a loop through such an input from being treated as a cycle.
        if (!feedsThrough(plan.components[to], connection.target.variable, used[to])) continue;
        const size_t from = connection.source.component;
        std::vector<size_t>& list = graph.connections[{from, to}];
        // An empty list means the pair is new, so the edge is added just before the first
        // connection is stored. Reversing these two lines would lose the edge.
        if (list.empty()) graph.edges[from].push_back(to);
        list.push_back(k);
    }
    return graph;
}

}  // namespace

// The list must not be empty. The first name is repeated to close the loop: A and C give "A -> C
// -> A", and a component fed by itself gives "A -> A". Names follow the order of the list, not
// necessarily a path along the connections.
std::string cycleText(const Plan& plan, const std::vector<size_t>& components) {
    std::string text;
    for (size_t c : components) text += plan.components[c].name + " -> ";
    return text + plan.components[components.front()].name;
}

namespace {

// Breaks a cycle that cannot be iterated: one connection at a time, each
// chosen so that the components fed from outside the cycle reach as many
// of its components as possible without lag, until no cycle is left.
void breakCycle(const Plan& plan, const FeedthroughGraph& graph, Cycle& cycle) {
    // A reference to the list that is replaced at the very end; until then positions in it serve
    // as the local node numbers.
    const std::vector<size_t>& members = cycle.components;
    const size_t n = members.size();
    std::map<size_t, size_t> local;
    for (size_t i = 0; i < n; ++i) local[members[i]] = i;
    std::set<std::pair<size_t, size_t>> edges;  // local (from, to)
    for (size_t i = 0; i < n; ++i)
        for (size_t to : graph.edges[members[i]])
            if (local.count(to) > 0) edges.insert({i, local[to]});
    // Any connection from a root connector or from a component outside the cycle counts here,
    // whether or not its input feeds through.
    std::vector<bool> fedFromOutside(n, false);
    for (const PlanConnection& connection : plan.connections) {
        if (connection.target.root || local.count(connection.target.component) == 0) continue;
        if (connection.source.root || local.count(connection.source.component) == 0)
            fedFromOutside[local[connection.target.component]] = true;
    }
    const auto adjacency = [&](const std::set<std::pair<size_t, size_t>>& of) {
        std::vector<std::vector<size_t>> lists(n);
        for (const auto& [from, to] : of) lists[from].push_back(to);
        return lists;
    };
    // Counts the members that can be reached from those fed from outside, the latter included. It
    // is zero when nothing enters the cycle, and then the choice of edge rests on the tie rule
    // alone.
    const auto reached = [&](const std::set<std::pair<size_t, size_t>>& of) {
        const std::vector<std::vector<size_t>> lists = adjacency(of);
        std::vector<bool> seen(n, false);
        std::vector<size_t> todo;
        for (size_t i = 0; i < n; ++i)
            if (fedFromOutside[i]) {
                seen[i] = true;
                todo.push_back(i);
            }
        size_t count = todo.size();
        while (!todo.empty()) {
            const size_t node = todo.back();
            todo.pop_back();
            for (size_t to : lists[node])
                if (!seen[to]) {
                    seen[to] = true;
                    ++count;
                    todo.push_back(to);
                }
        }
        return count;
    };
    // The lookup cannot fail, because the local edges were all taken from graph.edges, and each
    // edge there has its connections stored.
    const auto firstConnection = [&](const std::pair<size_t, size_t>& edge) {
        return graph.connections.at({members[edge.first], members[edge.second]}).front();
    };
    // Each pass removes one edge, so the loop ends. One cut may not be enough where several loops
    // overlap, so the edges still on a cycle are found anew each time.
    for (;;) {
        // The edges that still lie on a cycle.
        std::set<std::pair<size_t, size_t>> onCycle;
        const std::vector<std::vector<size_t>> lists = adjacency(edges);
        // An edge lies on a cycle exactly when both its ends are in the same strongly connected
        // component; a lone node counts only with an edge to itself.
        for (const std::vector<size_t>& scc : orderedComponents(n, lists)) {
            if (scc.size() == 1 && !hasSelfEdge(lists, scc.front())) continue;
            for (const auto& edge : edges)
                if (std::binary_search(scc.begin(), scc.end(), edge.first) &&
                    std::binary_search(scc.begin(), scc.end(), edge.second))
                    onCycle.insert(edge);
        }
        if (onCycle.empty()) break;
        std::pair<size_t, size_t> best = *onCycle.begin();
        size_t bestReach = 0;
        bool first = true;
        // Each candidate is judged by the reach left without it, ties going to the earliest
        // connection in the plan. With A -> B and B -> A and only A fed from outside, removing A
        // -> B leaves a reach of 1 and removing B -> A leaves 2, so B -> A is cut and A steps
        // before B.
        for (const auto& edge : onCycle) {
            std::set<std::pair<size_t, size_t>> without = edges;
            without.erase(edge);
            const size_t reach = reached(without);
            if (first || reach > bestReach || (reach == bestReach && firstConnection(edge) < firstConnection(best))) {
                best = edge;
                bestReach = reach;
                first = false;
            }
        }
        edges.erase(best);
        // An edge stands for all feedthrough connections between its two components, so they are
        // broken together; leaving one would leave the cycle closed.
        const std::vector<size_t>& cut = graph.connections.at({members[best.first], members[best.second]});
        cycle.broken.insert(cycle.broken.end(), cut.begin(), cut.end());
    }
    // The order of steps without the broken connections.
    std::vector<size_t> ordered;
    // No cycle is left among the edges, so each component found here holds a single member.
    for (const std::vector<size_t>& scc : orderedComponents(n, adjacency(edges)))
        for (size_t i : scc) ordered.push_back(members[i]);
    cycle.components = ordered;
}

}  // namespace

// Reasons not to run are collected in refusals rather than thrown, and the order is still
// computed, so that formatSchedule can show both.
Schedule makeSchedule(const Plan& plan, MasterAlgorithm algorithm) {
    Schedule schedule;
    schedule.algorithm = algorithm;
    for (const PlanComponent& component : plan.components) {
        // The checks form one chain, so a component gets at most one of these refusals; Model
        // Exchange hides the later ones.
        if (component.implementation == Implementation::ModelExchange || !component.model.coSimulation.present) {
            schedule.refusals.push_back(component.name + " (" + component.fmuPath + ") " +
                                        (component.model.coSimulation.present
                                             ? "is to run as Model Exchange (implementation=\"ModelExchange\")"
                                             : "offers only Model Exchange") +
                                        ": a system with Model Exchange components runs with --interface-type me");
        } else if (component.model.clocks > 0) {
            schedule.refusals.push_back(component.name + " (" + component.fmuPath + ") has clocks, which the " +
                                        "simulator does not run");
        } else if (component.implementation == Implementation::ScheduledExecution) {
            schedule.refusals.push_back(component.name + " (" + component.fmuPath +
                                        ") is to run as scheduled execution, which the simulator does not run");
        }
    }

    // Components of one FMU share its library, which some FMUs allow once per process.
    for (size_t c = 0; c < plan.components.size(); ++c)
        for (size_t d = 0; d < c; ++d) {
            const PlanComponent& component = plan.components[c];
            // Components count as sharing a library when their unpacked directories are equal.
            if (plan.components[d].unpackedDir != component.unpackedDir ||
                component.model.coSimulation.flag("canBeInstantiatedOnlyOncePerProcess") != "true")
                continue;
            schedule.refusals.push_back(component.name + " and " + plan.components[d].name + " are instances of " +
                                        component.fmuPath +
                                        ", which can be instantiated only once per process "
                                        "(canBeInstantiatedOnlyOncePerProcess)");
            // One refusal per later instance is enough: three instances of such an FMU give two
            // refusals, the second and the third each paired with the first.
            break;
        }

    // Stepping: components in feedthrough order, each cycle together.
    const FeedthroughGraph graph = feedthroughGraph(plan);
    if (algorithm == MasterAlgorithm::Jacobi) {
        // Jacobi keeps the plan's order and records no cycles, since no component waits for
        // another's new value.
        for (size_t c = 0; c < plan.components.size(); ++c) schedule.order.push_back(c);
    } else {
        for (const std::vector<size_t>& scc : orderedComponents(plan.components.size(), graph.edges)) {
            if (scc.size() == 1 && !hasSelfEdge(graph.edges, scc.front())) {
                schedule.order.push_back(scc.front());
                continue;
            }
            Cycle cycle;
            cycle.components = scc;
            // Gathers the feedthrough connections with both ends inside the cycle,
            // self-connections included. They come grouped by component pair, so they are sorted
            // into plan order afterwards.
            for (size_t from : scc)
                for (size_t to : graph.edges[from])
                    if (std::binary_search(scc.begin(), scc.end(), to)) {
                        const std::vector<size_t>& list = graph.connections.at({from, to});
                        cycle.connections.insert(cycle.connections.end(), list.begin(), list.end());
                    }
            std::sort(cycle.connections.begin(), cycle.connections.end());
            std::string lacking;
            for (size_t c : scc) {
                const FmuInterface& interface = plan.components[c].model.coSimulation;
                // Every component without the state calls is named, whereas below only the first
                // connection that is not real is kept. One of either kind is enough to rule out
                // iteration.
                if (!interface.canGetAndSetFMUstate) lacking += (lacking.empty() ? "" : ", ") + plan.components[c].name;
            }
            std::string notReal;
            for (size_t k : cycle.connections) {
                // The source is never a root connector here, because the feedthrough graph leaves
                // those out; variableOf depends on it.
                const ScalarVariable& source = variableOf(plan, plan.connections[k].source);
                if (!isFloat(source.type) && notReal.empty()) notReal = plan.connections[k].path;
            }
            cycle.iterated = lacking.empty() && notReal.empty();
            if (!cycle.iterated) {
                cycle.why = !lacking.empty() ? lacking + " cannot get and set its FMU state"
                                             : notReal + " carries no real value";
                // Taken before breakCycle, which reorders the cycle's components into their
                // stepping order.
                const std::string around = cycleText(plan, scc);
                breakCycle(plan, graph, cycle);
                std::string at;
                for (size_t k : cycle.broken) at += (at.empty() ? "" : ", ") + plan.connections[k].path;
                schedule.warnings.push_back("the cycle " + around + " is broken at " + at +
                                            ", which carries the value of the previous communication point (" +
                                            cycle.why + ")");
            }
            // The components are copied into the order before the cycle is moved away on the next
            // line. For a broken cycle this is already the order without the cut connections.
            schedule.order.insert(schedule.order.end(), cycle.components.begin(), cycle.components.end());
            schedule.cycles.push_back(std::move(cycle));
        }
    }

    // Initialization: a node per variable or root connector at either end of
    // a connection; a connection links its two ends, and inside a component a
    // target links to each source that initially depends on it.
    std::map<std::pair<size_t, size_t>, size_t> nodes;  // (component or SIZE_MAX for the root, variable or connector)
    // Returns the node of an endpoint, numbering new ones in the order they are met. SIZE_MAX in
    // place of a component index keeps root connectors apart from variables.
    const auto node = [&](const Endpoint& end) {
        const std::pair<size_t, size_t> key =
            end.root ? std::pair{SIZE_MAX, end.connector} : std::pair{end.component, end.variable};
        return nodes.emplace(key, nodes.size()).first->second;
    };
    std::vector<size_t> targetNode(plan.connections.size());
    // All endpoints are numbered before the edge lists are sized; the later calls to node() then
    // only look up existing numbers.
    for (size_t k = 0; k < plan.connections.size(); ++k) {
        node(plan.connections[k].source);
        targetNode[k] = node(plan.connections[k].target);
    }
    std::vector<std::vector<size_t>> edges(nodes.size());
    // A variable that feeds several connections is listed several times. The repeated edges this
    // yields do no harm, as orderedComponents counts each pair once.
    std::map<size_t, std::vector<size_t>> sourcesOf, targetsOf;  // component -> variable positions
    for (const PlanConnection& connection : plan.connections) {
        edges[node(connection.source)].push_back(node(connection.target));
        if (!connection.source.root) sourcesOf[connection.source.component].push_back(connection.source.variable);
        if (!connection.target.root) targetsOf[connection.target.component].push_back(connection.target.variable);
    }
    // Take connection 0 as A.y -> B.u and connection 1 as B.y -> A.u. If both outputs initially
    // depend on their inputs, the four nodes form one loop holding connections 0 and 1. If B.y
    // does not depend on B.u, there is no loop and connection 1 is propagated before connection 0,
    // so that A.y is read after A.u was set.
    for (const auto& [component, targets] : targetsOf) {
        const auto found = sourcesOf.find(component);
        if (found == sourcesOf.end()) continue;
        for (size_t target : targets)
            for (size_t source : found->second)
                if (initiallyDepends(plan.components[component], source, target))
                    edges[nodes.at({component, target})].push_back(nodes.at({component, source}));
    }
    // A connection is carried out when its target's turn comes, by which time its source has been
    // settled. Nodes that are no target keep SIZE_MAX.
    std::vector<size_t> connectionOfTarget(nodes.size(), SIZE_MAX);
    for (size_t k = 0; k < plan.connections.size(); ++k) connectionOfTarget[targetNode[k]] = k;
    for (const std::vector<size_t>& scc : orderedComponents(nodes.size(), edges)) {
        Schedule::InitialStep step;
        step.loop = scc.size() > 1 || hasSelfEdge(edges, scc.front());
        for (size_t member : scc)
            if (connectionOfTarget[member] != SIZE_MAX) step.connections.push_back(connectionOfTarget[member]);
        std::sort(step.connections.begin(), step.connections.end());
        // A group with only sources has nothing to transfer and gives no step.
        if (!step.connections.empty()) schedule.initialization.push_back(std::move(step));
    }
    return schedule;
}

// Reads the schedule only and leaves out its warnings; what they say about a broken cycle appears
// in that cycle's own lines.
std::string formatSchedule(const Plan& plan, const Schedule& schedule) {
    std::string out = "Evaluation (" + std::string(algorithmName(schedule.algorithm)) + "):\n";
    out += "  initialization, in Initialization Mode:\n";
    if (schedule.initialization.empty()) out += "    no connection\n";
    for (const Schedule::InitialStep& step : schedule.initialization) {
        if (!step.loop) {
            for (size_t k : step.connections) out += "    " + plan.connections[k].path + "\n";
            continue;
        }
        out += "    algebraic loop, solved with KINSOL:\n";
        for (size_t k : step.connections) out += "      " + plan.connections[k].path + "\n";
    }
    out += "  steps:";
    for (size_t i = 0; i < schedule.order.size(); ++i)
        out += (i == 0 ? " " : ", ") + plan.components[schedule.order[i]].name;
    out += "\n";
    if (schedule.algorithm == MasterAlgorithm::Jacobi)
        out += "  every component steps from the previous point's values: one step of lag per connection\n";
    for (const Cycle& cycle : schedule.cycles) {
        // For a broken cycle this is the stepping order, so it may start at another component than
        // the warning about the same cycle, which lists the members in plan order.
        const std::string around = cycleText(plan, cycle.components);
        if (cycle.iterated) {
            out += "  cycle " + around + ": each step repeated from the saved FMU states, KINSOL over\n";
            for (size_t k : cycle.connections) out += "    " + plan.connections[k].path + "\n";
        } else {
            out += "  cycle " + around + ": broken (" + cycle.why + ") at\n";
            for (size_t k : cycle.broken)
                out += "    " + plan.connections[k].path + ", which carries the previous point's value\n";
        }
    }
    // Refusals come last and do not suppress the order printed above them.
    for (const std::string& refusal : schedule.refusals) out += "  not run: " + refusal + "\n";
    return out;
}

}  // namespace ssp
