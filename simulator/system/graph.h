// The resolver's view of a system while it builds the plan: every system
// instance (scope) with its hierarchical prefix, every connector as a node
// of a directed graph whose edges are the connections, directed by the
// kinds. Shared by the connections' resolution and the bindings'.
#ifndef FMU_SIMULATOR_SYSTEM_GRAPH_H
#define FMU_SIMULATOR_SYSTEM_GRAPH_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "simulator/system/conversion.h"
#include "simulator/system/plan.h"
#include "simulator/system/system.h"

namespace ssp {

// An FMU unpacked and read: what the plan's component needs.
struct LoadedFmu {
    std::string unpackedDir;
    std::shared_ptr<TempDir> folder;  // may be shared by components of one file
    ModelDescription model;
};
// Unpacks and reads the FMU at path; throws Failure.
using FmuLoader = std::function<LoadedFmu(const std::string& path)>;

// Resolves a system that has been read; FMUs come from the loader (the
// fuzzer's gives every component one model, the default unpacks).
Plan resolvePlan(const std::shared_ptr<SystemFile>& file, const FmuLoader& loader, const UnpackLimits& limits);

// One system instance.
struct Scope {
    const System* system = nullptr;
    std::string prefix;  // "" for the root, "sub." for its element sub, "sub.inner." ...
    int depth = 0;       // the root's 0
    // Bindings of the component that references this system (.ssd, .ssp),
    // which count after the system's own.
    const std::vector<ParameterBinding>* componentBindings = nullptr;
    std::vector<int> elementScope;      // per element: its scope (systems), else -1
    std::vector<int> elementComponent;  // per element: its plan component (FMUs), else -1
};

struct Node {
    int scope = 0;
    int element = -1;  // -1: a connector of the scope's system itself
    std::string connector;
    Kind kind = Kind::Input;
    int component = -1;  // an FMU variable: plan component and position
    size_t variable = 0;
    std::string name;  // hierarchical, as messages and results name it
    std::string where;
    // What is known of the type: declared, or the FMU variable's.
    bool typed = false;
    VariableType type = VariableType::Float64;
    bool enumeration = false;
    const Enumeration* enumerationType = nullptr;         // declared in the SSD
    const EnumerationType* fmuEnumerationType = nullptr;  // of the FMU variable
    UnitInfo unit;
    int incoming = -1;  // the edge that feeds it
    std::vector<int> outgoing;
};

struct Edge {
    int from = 0;
    int to = 0;
    const Connection* connection = nullptr;
};

struct Graph {
    Plan& plan;
    std::vector<Scope> scopes;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::map<std::tuple<int, int, std::string>, int> index;
    std::vector<int> rootNodes;  // per plan root connector: its node

    int node(int scope, int element, const std::string& connector) const {
        const auto found = index.find({scope, element, connector});
        return found == index.end() ? -1 : found->second;
    }
    // The conversion along a path of edges of a value of `type`, starting in
    // unit `start` (the first edge's source's unit when null). Throws Failure
    // naming the connection that cannot convert.
    Conversion chain(const std::vector<int>& path, VariableType type, const UnitInfo* start = nullptr) const;
    // "FILE:LINE: connection a.y -> b.u" for messages.
    std::string describe(int edge) const;
};

// Fills plan.bindings and the root connectors' values from every binding of
// the system; warnings into plan.warnings.
void resolveBindings(Graph& graph, const UnpackLimits& limits);

}  // namespace ssp

#endif
