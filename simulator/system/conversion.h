// What a connection or a binding does to a value: unit conversion by base
// units (factor and offset, as FMI's BaseUnit) and the transformations, and
// their composition along a chain of connections.
#ifndef FMU_SIMULATOR_SYSTEM_CONVERSION_H
#define FMU_SIMULATOR_SYSTEM_CONVERSION_H

#include <string>

#include "simulator/model/model_description.h"
#include "simulator/system/plan.h"
#include "simulator/system/system.h"

namespace ssp {

// A unit as a connection sees it: its name and, when one is found, its base
// unit (value in SI = factor * value + offset).
struct UnitInfo {
    std::string name;  // "" for none
    bool defined = false;
    int exponents[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double factor = 1.0;
    double offset = 0.0;
};

// The unit of that name: the FMU's definition when model has one, else the
// SSD's (or SSV's) of that name, else known by name alone.
UnitInfo unitInfo(const std::string& name, const Definitions* definitions, const ModelDescription* model);

// The conversion from unit `from` to `to`: identity when either has no name
// or both the same; otherwise both need their base units, with the same
// exponents. Returns "" or why it cannot convert.
std::string unitConversion(const UnitInfo& from, const UnitInfo& to, double& factor, double& offset);

// A conversion of the form for the target's type: Linear for floats,
// Integer for integers and enumerations, Boolean for booleans, None else.
Conversion::Form formFor(VariableType type);

// second after first, in the form of both.
Conversion compose(const Conversion& first, const Conversion& second);
// Whether it changes nothing.
bool isIdentity(const Conversion& conversion);
// Conversion::text from the form; units ("degC -> K") goes first when given.
void describe(Conversion& conversion, const std::string& units);

}  // namespace ssp

#endif
