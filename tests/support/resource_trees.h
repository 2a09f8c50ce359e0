// Unpacked FMU trees in a scratch folder, and the report of the cwdProbe test
// model, for the resource-directory tests.
#ifndef FMU_TESTS_RESOURCE_TREES_H
#define FMU_TESTS_RESOURCE_TREES_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "loader.h"
#include "paths.h"

// {root}/fmu and {root}/a b/ü, each with resources/ and binaries/<platform>/.
class FmuTrees {
public:
    FmuTrees() : scratch_("fmu-resource-") {
        if (root().empty()) ADD_FAILURE() << "no scratch folder";
        for (const char* tree : {"/fmu", "/a b/\xC3\xBC"}) {
            paths::fs::create_directories(paths::fromUtf8(root() + tree + "/resources"));
            paths::fs::create_directories(paths::fromUtf8(root() + tree + "/binaries/" + paths::kPlatform));
        }
    }
    // In the platform's form, as the library reports directories.
    const std::string& root() const { return scratch_.path(); }
    // As the path of a file URI ("/tmp/x", "/C:/x").
    std::string uriRoot() const { return paths::uriPath(paths::fromUtf8(root())); }
    // The tree's binaries directory in the platform's form.
    std::string binaries(const char* tree = "/fmu") const {
        return paths::native(root() + tree + "/binaries/" + paths::kPlatform);
    }

private:
    paths::ScratchDirectory scratch_;
};

// The probe's exported report, read from a loaded copy of the test model.
struct Probe {
    // From an Fmi2Library or an Fmi3Library.
    template <typename Library>
    explicit Probe(const Library& lib)
        : workingDirectory(static_cast<char*>(lib.symbol("probeWorkingDirectory"))),
          resourcePath(static_cast<char*>(lib.symbol("probeResourcePath"))),
          instantiations(static_cast<std::atomic<int>*>(lib.symbol("probeInstantiations"))),
          outsideBinaries(static_cast<std::atomic<int>*>(lib.symbol("probeOutsideBinaries"))),
          mostAtOnce(static_cast<std::atomic<int>*>(lib.symbol("probeMostAtOnce"))),
          failInstantiate(static_cast<std::atomic<int>*>(lib.symbol("probeFailInstantiate"))) {}
    bool complete() const {
        return workingDirectory && resourcePath && instantiations && outsideBinaries && mostAtOnce && failInstantiate;
    }
    char* workingDirectory;
    char* resourcePath;
    std::atomic<int>* instantiations;
    std::atomic<int>* outsideBinaries;
    std::atomic<int>* mostAtOnce;
    std::atomic<int>* failInstantiate;
};

#endif
