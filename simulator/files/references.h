// The reference results an FMU carries, as the layered standard's reference
// FMUs do: extra/org.fmi-standard.fmi-ls-ref/, a manifest and the files it names.
#ifndef FMU_SIMULATOR_REFERENCES_H
#define FMU_SIMULATOR_REFERENCES_H

#include <map>
#include <string>
#include <vector>

// The folder in the archive, from its root, with its slash.
inline constexpr const char* kReferenceFolder = "extra/org.fmi-standard.fmi-ls-ref/";

struct ReferenceFile {
    std::string name;  // its entry, as messages show it: extra/org.fmi-standard.fmi-ls-ref/BouncingBall_out.csv
    std::string content;
};

// The results the manifest names (each Related element of role "result"),
// in its order, from the archive's entries under kReferenceFolder (by their
// full names). Throws UsageError when there is no such entry or manifest, or
// the manifest names no result: there is nothing to check. Throws Failure
// for a manifest it cannot read, and for a named file the archive does not
// hold or that lies outside the folder.
std::vector<ReferenceFile> referenceFiles(const std::map<std::string, std::string>& entries);

#endif
