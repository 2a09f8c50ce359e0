#include "loader.h"

#include <dlfcn.h>

Fmi2Library::~Fmi2Library() {
    if (handle != nullptr) dlclose(handle);
}

bool Fmi2Library::load(const std::string& path, std::string* error, bool keepMapped) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (handle == nullptr) {
        const char* why = dlerror();
        if (error != nullptr) *error = why != nullptr ? why : "dlopen failed";
        return false;
    }
    missing.clear();
#define FMI2_HOST_RESOLVE(name, result, params)                 \
    name = reinterpret_cast<name##TYPE*>(dlsym(handle, #name)); \
    if (name == nullptr) missing.emplace_back(#name);
    FMI2_FUNCTIONS(FMI2_HOST_RESOLVE)
#undef FMI2_HOST_RESOLVE
    return true;
}

void* Fmi2Library::symbol(const char* name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }
