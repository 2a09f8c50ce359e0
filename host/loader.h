// Loading an FMI 2.0 or 3.0 library the way an importer does: dlopen
// (LoadLibraryW on Windows, the UTF-8 path converted), then every function of
// the version resolved by name.
#ifndef FMU_HOST_LOADER_H
#define FMU_HOST_LOADER_H

#include <string>
#include <vector>

#include "fmi2/fmi2.h"
#include "fmi3/fmi3.h"

struct Fmi2Library {
#define FMI2_HOST_POINTER(name, result, params) name##TYPE* name = nullptr;
    FMI2_FUNCTIONS(FMI2_HOST_POINTER)
#undef FMI2_HOST_POINTER

    void* handle = nullptr;
    std::vector<std::string> missing;  // fmi2 names the library does not define

    Fmi2Library() = default;
    Fmi2Library(const Fmi2Library&) = delete;
    Fmi2Library& operator=(const Fmi2Library&) = delete;
    ~Fmi2Library();

    // Opens the library with RTLD_NOW | RTLD_LOCAL, as an importer does, and
    // resolves every name. keepMapped adds RTLD_NODELETE, for tests only: the
    // code stays mapped after dlclose, so that sanitizer reports about it can
    // still be symbolized (on Windows the library is then never freed). False
    // with *error set (the system's text) when the library cannot be opened.
    bool load(const std::string& path, std::string* error, bool keepMapped = false);
    // A symbol other than the fmi2 functions, or nullptr.
    void* symbol(const char* name) const;

private:
    bool keepMapped_ = false;
};

// The same for an FMI 3.0 library: every name of FMI3_FUNCTIONS.
struct Fmi3Library {
#define FMI3_HOST_POINTER(name, result, params) name##TYPE* name = nullptr;
    FMI3_FUNCTIONS(FMI3_HOST_POINTER)
#undef FMI3_HOST_POINTER

    void* handle = nullptr;
    std::vector<std::string> missing;  // fmi3 names the library does not define

    Fmi3Library() = default;
    Fmi3Library(const Fmi3Library&) = delete;
    Fmi3Library& operator=(const Fmi3Library&) = delete;
    ~Fmi3Library();

    // As Fmi2Library::load.
    bool load(const std::string& path, std::string* error, bool keepMapped = false);
    // A symbol other than the fmi3 functions, or nullptr.
    void* symbol(const char* name) const;

private:
    bool keepMapped_ = false;
};

#endif
