// The file URI of a local directory, as hosts hand it to fmi2Instantiate.
#ifndef FMU_SIMULATOR_FILE_URI_H
#define FMU_SIMULATOR_FILE_URI_H

#include <string>

// "file://" followed by the absolute path with every byte other than an
// unreserved character (letters, digits, "-", ".", "_", "~") or "/" written as
// %XX. Throws Failure when the path is not absolute.
std::string fileUriFromPath(const std::string& absolutePath);

#endif
