/*
 * Builds the version report as one string; the library versions come from macros, so they are
 * fixed when this is compiled, not looked up at run time.
 */
#include "simulator/cli/version.h"

#include <sundials/sundials_config.h>
#include <zipconf.h>

#include <pugixml.hpp>

namespace {

// PUGIXML_VERSION is 1130 for 1.13 since 1.11, and 190 for 1.9 before it.
std::string pugixmlVersion() {
    constexpr int kVersion = PUGIXML_VERSION;
    constexpr int kMajor = kVersion >= 1000 ? kVersion / 1000 : kVersion / 100;
    // The last digit is dropped: 1130 % 1000 / 10 gives 13, and 190 % 100 / 10 gives 9.
    constexpr int kMinor = kVersion >= 1000 ? kVersion % 1000 / 10 : kVersion % 100 / 10;
    return std::to_string(kMajor) + "." + std::to_string(kMinor);
}

}  // namespace

std::string versionText(const std::string& program) {
    return program + " " + SIMULATOR_VERSION +
           "\n"
           "imports FMI 2.0 and 3.0 (Model Exchange and Co-Simulation)\n"
           "built with libzip " LIBZIP_VERSION ", pugixml " +
           pugixmlVersion() + ", SUNDIALS " SUNDIALS_VERSION "\n";
}
