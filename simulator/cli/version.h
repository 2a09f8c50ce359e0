// What `fmu-simulator --version` prints.
#ifndef FMU_SIMULATOR_VERSION_H
#define FMU_SIMULATOR_VERSION_H

#include <string>

// The simulator's version (the project's), the FMI version it imports and the
// versions of libzip, pugixml and SUNDIALS it was built with, one per line.
std::string versionText(const std::string& program);

#endif
