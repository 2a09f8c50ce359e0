// The flat plan of a system, as a master runs it: every FMU component under
// its hierarchical name, every connection resolved from an FMU variable (or a
// root input or parameter connector) to an FMU variable (or a root output
// connector) with one composed conversion, every parameter binding resolved
// to a component's variable and tagged with the phase in which it is set, the
// root system's connectors, the experiment and the dependencies that order
// evaluation. readPlan builds it from an .ssp or .ssd.
#ifndef FMU_SIMULATOR_SYSTEM_PLAN_H
#define FMU_SIMULATOR_SYSTEM_PLAN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/files/archive.h"
#include "simulator/model/model_description.h"
#include "simulator/model/values.h"

namespace ssp {

// A connector's kind (SSP 1.0 and the kinds 2.0 adds).
enum class Kind {
    Input,
    Output,
    Parameter,
    CalculatedParameter,
    Inout,
    StructuralParameter,
    Constant,
    Local,
    Unspecified
};
// "input", "calculatedParameter", ...: the kind as SSP spells it.
const char* kindName(Kind kind);

// A component's implementation attribute: which FMU interface to use.
// Any leaves the choice to the master (co-simulation when offered).
enum class Implementation { Any, ModelExchange, CoSimulation, ScheduledExecution };
const char* implementationName(Implementation implementation);

// Where a value is set, as --start-value sets the same kind of variable:
// structural parameters in Configuration Mode (FMI 3.0); other settable
// variables after instantiation (FMI 2.0: after fmi2SetupExperiment) and
// before entering Initialization Mode; inputs in Initialization Mode.
enum class Phase { Configuration, BeforeInitialization, DuringInitialization };
const char* phaseName(Phase phase);

// One dependency list of ModelStructure: the variable and those it depends
// on, both as positions in the component's model.variables. `on` unset: the
// model declares no dependencies, which counts as depending on every input
// (for an output) or on every variable that may influence it (for an initial
// unknown). An empty `on`: it depends on nothing.
struct VariableDependencies {
    size_t variable = 0;
    std::optional<std::vector<size_t>> on;
};

// One FMU of the system.
struct PlanComponent {
    // Unique hierarchical name relative to the root system: "element" for a
    // component of the root, "sub.element" inside the element "sub", the
    // names joined by dots verbatim (an element may itself contain dots).
    std::string name;
    std::string fmuPath;      // the .fmu as found (inside an unpacked package, or beside the .ssd)
    std::string unpackedDir;  // absolute path of the unpacked FMU, as FmuInstance::instantiate takes it
    ModelDescription model;   // read from unpackedDir/modelDescription.xml
    int fmiVersion = 2;       // model.majorVersion: 2 or 3
    // What the SSD asks for; the master checks the FMU offers it
    // (model.coSimulation.present, model.modelExchange.present).
    Implementation implementation = Implementation::Any;
    // ModelStructure: each output's dependencies on inputs (FMI 2.0 Outputs,
    // FMI 3.0 Output), for the feedthrough order of steps, and each initial
    // unknown's (FMI 2.0 InitialUnknowns, FMI 3.0 InitialUnknown), for the
    // order of Initialization Mode. Lists in the file's order.
    std::vector<VariableDependencies> outputDependencies;
    std::vector<VariableDependencies> initialUnknowns;
    // A per-component step-size hint from an annotation (value in seconds), if any.
    std::optional<double> stepSizeHint;
    std::string origin;  // "FILE:LINE" of its ssd:Component, for messages
};

// A root system connector: an external input (fed by --input-file or left at
// its value), a parameter of the system, or an output that results show.
struct RootConnector {
    std::string name;  // verbatim, as results and --start-value name it
    Kind kind = Kind::Input;
    // Declared in the SSD, else taken from what it connects to (the first
    // FMU variable reached).
    VariableType type = VariableType::Float64;
    bool enumeration = false;  // an Enumeration connector (type then Int32 or Int64)
    std::string unit;          // the SSD unit name ("" when none)
    // The value bound to it by the system's parameter bindings, converted to
    // its type, as text and typed (for an input: its value until an input file
    // gives another; for a parameter: what its connections carry).
    std::optional<std::string> text;
    Values value;
    std::string origin;  // "FILE:LINE" of its ssd:Connector
};

// One end of a resolved connection.
struct Endpoint {
    // An FMU variable of components[component] at model.variables[variable],
    // or rootConnectors[connector].
    bool root = false;
    size_t component = 0;
    size_t variable = 0;
    size_t connector = 0;
};

// What a connection does to a value between its two ends: the unit
// conversion and the transformations of every hop through nested systems,
// composed in order into one form.
struct Conversion {
    enum class Form {
        None,     // the value passes unchanged (also for String, Binary, Clock)
        Linear,   // floats: target = factor * source + offset
        Integer,  // integers and enumerations: map by number; an unmapped value passes unchanged
        Boolean   // booleans: map; an unmapped value passes unchanged
    };
    Form form = Form::None;
    double factor = 1.0;
    double offset = 0.0;
    std::vector<std::pair<int64_t, int64_t>> integerMap;  // sorted by source, each source once
    std::vector<std::pair<bool, bool>> booleanMap;        // each source once
    // Readable: "K = 1 * degC + 273.15", "map 1->2 3->1", "" for None.
    std::string text;

    double apply(double source) const { return form == Form::Linear ? factor * source + offset : source; }
    int64_t apply(int64_t source) const {
        for (const auto& entry : integerMap)
            if (entry.first == source) return entry.second;
        return source;
    }
    bool apply(bool source) const {
        for (const auto& entry : booleanMap)
            if (entry.first == source) return entry.second;
        return source;
    }
};

// A connection from a real source to a destination, after every relay
// through system connectors. Sources are FMU outputs, calculated parameters,
// locals and constants, or root input and parameter connectors; destinations
// FMU inputs and parameters or root output connectors. A source may feed any
// number of destinations; each destination has one source. Both ends have
// the same VariableType, or both are enumerations (Int32 in FMI 2.0, Int64 in
// FMI 3.0 and on a root connector of 2.0 type), whose values the master
// carries across by number.
struct PlanConnection {
    Endpoint source;
    Endpoint target;
    Conversion conversion;
    // The chain as the SSD draws it, for messages and info: "a.y -> sub.u -> sub.b.u".
    std::string path;
    std::string origin;  // "FILE:LINE" of the connection that ends at the target
};

// A parameter binding as applied: the value a component's variable starts
// from. Higher levels and later bindings have already won (one entry per
// variable); a value bound to a root parameter connector also appears here
// for each FMU variable its connections reach, converted on the way.
struct PlanBinding {
    size_t component = 0;  // index in components
    size_t variable = 0;   // position in components[component].model.variables
    std::string text;      // the value as the variable's type reads it (parseValues)
    Values value;          // the same, parsed for the variable's type and size
    Phase phase = Phase::BeforeInitialization;
    std::string name;    // the name the binding used, hierarchical from its system
    std::string origin;  // "FILE:LINE" of the ssv:Parameter (or mapping entry) that won
};

// The default experiment of the root SSD and the step sizes that tools'
// annotations give, all optional.
struct PlanExperiment {
    std::optional<double> startTime;  // ssd:DefaultExperiment
    std::optional<double> stopTime;
    // A communication step from an annotation of the root system or its
    // default experiment, and which annotation gave it.
    std::optional<double> stepSize;
    std::string stepSizeSource;
};

struct Plan {
    std::string source;                         // the .ssp or .ssd as named
    std::string systemName;                     // the root ssd:System's name
    std::string ssdVersion;                     // "1.0" or "2.0", of the root SSD
    std::vector<PlanComponent> components;      // in document order, depth first
    std::vector<RootConnector> rootConnectors;  // in document order
    std::vector<PlanConnection> connections;    // sorted by target
    std::vector<PlanBinding> bindings;          // in the order they are applied
    PlanExperiment experiment;
    // What the reader tolerated but the user should know: bound names that
    // match nothing, unconnected system outputs, ignored annotations.
    std::vector<std::string> warnings;
    // The folders of unpacked packages and FMUs, removed with the last copy of the plan.
    std::vector<std::shared_ptr<TempDir>> folders;

    // The component of that hierarchical name, or nullptr.
    const PlanComponent* component(const std::string& name) const;
    // The root connector of that name, or nullptr.
    const RootConnector* rootConnector(const std::string& name) const;
    // Every (component, variable position) whose hierarchical name
    // "component.variable" is name, matched verbatim: several when names pun
    // (a component "b.c" beside a system "b" holding "c").
    std::vector<std::pair<size_t, size_t>> variablesNamed(const std::string& name) const;
    // "sub.b.y" or "gain": an endpoint's name relative to the root system.
    std::string nameOf(const Endpoint& endpoint) const;
};

// Whether the path names a system rather than an FMU: an .ssp package or an
// .ssd file (by its extension, case-insensitive).
bool isSystemPath(const std::string& path);

// Reads a system and resolves it into its plan: an .ssp package (its
// SystemStructure.ssd) unpacked with the limits, or an .ssd with the files it
// names beside it. FMUs are unpacked into folders the plan owns. Throws
// Failure naming the file, line, element and connector of what is wrong.
Plan readPlan(const std::string& path, const UnpackLimits& limits = {});

}  // namespace ssp

#endif
