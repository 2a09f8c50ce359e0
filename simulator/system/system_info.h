// `fmu-simulator info SYSTEM.ssp`: what a system holds once resolved.
#ifndef FMU_SIMULATOR_SYSTEM_SYSTEM_INFO_H
#define FMU_SIMULATOR_SYSTEM_SYSTEM_INFO_H

#include <string>

#include "simulator/system/plan.h"

namespace ssp {

// The system's experiment, its components (FMU, FMI version, interfaces),
// root connectors, connections with their conversions, bindings as applied
// and the warnings. `evaluation` is the master's account of its evaluation
// order and loops, printed as a section of its own when not empty.
std::string formatSystemInfo(const Plan& plan, const std::string& evaluation = "");

}  // namespace ssp

#endif
