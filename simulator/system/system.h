// The system model as an SSD describes it, SSP 1.0 and 2.0 alike: systems,
// their elements and connectors, connections with their transformations,
// parameter bindings with their values and mappings, units, enumerations and
// the default experiment. readSystemFile fills it from an .ssp or .ssd and
// everything it references; plan.h resolves it into what a master runs.
#ifndef FMU_SIMULATOR_SYSTEM_SYSTEM_H
#define FMU_SIMULATOR_SYSTEM_SYSTEM_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/files/archive.h"
#include "simulator/model/model_description.h"
#include "simulator/system/plan.h"

namespace ssp {

// An ssc:Unit: value in SI = factor * value + offset, of the SI exponents kg
// m s A K mol cd rad (the same as FMI's BaseUnit).
struct Unit {
    std::string name;
    int exponents[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double factor = 1.0;
    double offset = 0.0;
};

// An ssc:Enumeration definition.
struct Enumeration {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> items;
};

// The definitions of one file: units and enumerations are file-scoped.
struct Definitions {
    std::vector<Unit> units;
    std::vector<Enumeration> enumerations;
    const Unit* unit(const std::string& name) const;
    const Enumeration* enumeration(const std::string& name) const;
};

// A connector's type element, when it has one.
struct ConnectorType {
    std::string element;  // "Real", "Float64", "Integer", "Enumeration", ...
    VariableType type = VariableType::Float64;
    bool enumeration = false;
    std::string unit;             // Real, Float64, Float32: the unit attribute
    std::string enumerationName;  // Enumeration: the name attribute
};

struct Connector {
    std::string name;
    Kind kind = Kind::Input;
    std::optional<ConnectorType> type;  // absent: taken from what it connects to
    bool array = false;                 // carries ssc:Dimension
    std::string where;                  // "FILE:LINE"
};

// A connection's transformation (at most one).
struct Transformation {
    enum class Type { None, Linear, BooleanMapping, IntegerMapping, EnumerationMapping };
    Type type = Type::None;
    double factor = 1.0;
    double offset = 0.0;
    std::vector<std::pair<bool, bool>> booleans;
    std::vector<std::pair<int64_t, int64_t>> integers;
    std::vector<std::pair<std::string, std::string>> names;
    std::string where;
};

struct Connection {
    std::optional<std::string> startElement;  // absent: a connector of the system itself
    std::string startConnector;
    std::optional<std::string> endElement;
    std::string endConnector;
    bool suppressUnitConversion = false;
    Transformation transformation;
    std::string where;
};

// One ssv:Parameter: its value element and value as written.
struct Parameter {
    std::string name;
    std::string element;  // "Real", "Float64", "Integer", "Boolean", "String", "Enumeration", "Binary", ...
    std::string value;    // the value attribute, or the ssv:Value children joined by spaces
    std::string unit;
    std::string where;
};

struct ParameterSet {
    std::string version;
    std::string name;
    std::vector<Parameter> parameters;
    Definitions definitions;  // of the file that holds it
};

struct MappingEntry {
    std::string source;
    std::string target;
    bool suppressUnitConversion = false;
    Transformation transformation;
    std::string where;
};

struct ParameterMapping {
    std::vector<MappingEntry> entries;
    Definitions definitions;
};

// A file a binding names: its URI as written, and whether it is relative
// to the component (sourceBase="component", a path inside the unpacked FMU)
// rather than to the SSD.
struct SourceReference {
    std::string uri;
    bool componentBased = false;
};

struct ParameterBinding {
    std::string prefix;
    // The values, inline or read from the .ssv the binding names; one read
    // relative to the component only once the FMU is unpacked (then `source`).
    std::optional<ParameterSet> values;
    std::optional<SourceReference> source;
    std::optional<ParameterMapping> mapping;
    std::optional<SourceReference> mappingSource;
    std::string where;
};

struct System;
struct SystemFile;

struct Element {
    // Ssd and Ssp: a component whose source is another system; once read, it
    // holds that system as an inline System does.
    enum class Type { Fmu, System, Ssd, Ssp, Placeholder };
    std::string name;
    Type type = Type::Fmu;
    std::vector<Connector> connectors;
    std::vector<ParameterBinding> bindings;
    Implementation implementation = Implementation::Any;
    std::optional<double> stepSizeHint;
    // The source as written (absent: none) and the type it gives.
    std::optional<std::string> source;
    std::string mimeType;
    std::string fmuPath;  // Fmu: the file, found
    // System: the nested system written inline, or the top-level system of
    // the .ssd or .ssp the component references (then also its file).
    std::shared_ptr<System> system;
    std::shared_ptr<SystemFile> file;
    std::string where;
};

struct System {
    std::string name;
    std::vector<Connector> connectors;
    std::vector<ParameterBinding> bindings;
    std::vector<Element> elements;
    std::vector<Connection> connections;
    std::optional<double> stepSize;  // from a tool's annotation
    std::string stepSizeSource;
    const Definitions* definitions = nullptr;  // of the file that holds it
    std::string where;
};

// One SSD file: its root system and file-scoped definitions.
struct SystemFile {
    std::string path;     // on disk
    std::string name;     // for messages: as the package names it
    std::string version;  // "1.0" or "2.0" (a 1.x version reads as 1.0)
    std::string modelName;
    std::shared_ptr<System> system;
    Definitions definitions;
    std::optional<double> startTime;
    std::optional<double> stopTime;
    std::optional<double> stepSize;  // from an annotation of the default experiment
    std::string stepSizeSource;
    std::vector<std::string> warnings;              // of this file and every file it references
    std::vector<std::shared_ptr<TempDir>> folders;  // unpacked packages
};

// Reads the .ssp (its SystemStructure.ssd) or .ssd at path and every SSD,
// SSV and SSM it references; FMUs are found, not unpacked. Throws Failure.
std::shared_ptr<SystemFile> readSystemFile(const std::string& path, const UnpackLimits& limits);

// The parts of reading that need no files: the SSD, SSV and SSM in text.
// name is the file's name for messages.
std::shared_ptr<SystemFile> parseSsd(const std::string& text, const std::string& name);
ParameterSet parseSsv(const std::string& text, const std::string& name);
ParameterMapping parseSsm(const std::string& text, const std::string& name);

}  // namespace ssp

#endif
