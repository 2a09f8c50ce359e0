// Loading an FMU library: dlopen/dlsym on POSIX, LoadLibraryW/GetProcAddress
// on Windows. Everything platform-specific of the loader is in this file.
#include "loader.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

namespace {

// The UTF-8 path in UTF-16, empty when it is no valid UTF-8.
std::wstring widen(const std::string& text) {
    // A length of -1 reads the text to its terminating null, and the count returned includes that
    // null: "abc" gives 4. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail with 0 instead of being
    // converted with replacement characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide.data(), length);
    // Drops the null that the conversion wrote, so that the string's size matches its text: 4
    // becomes 3 for "abc".
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string lastError() {
    // Read before anything else, since a later system call may overwrite the thread's error code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, hence the cast of &text; LocalFree has to release it.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "LoadLibraryW failed";
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

void* open(const std::string& path, bool, std::string* error) {
    const std::wstring wide = widen(path);
    HMODULE module = wide.empty() ? nullptr : LoadLibraryW(wide.c_str());
    if (module == nullptr && error != nullptr) *error = wide.empty() ? "not a UTF-8 path" : lastError();
    return module;
}

// Code stays loaded for as long as the process when keepMapped asked for it.
void close(void* handle, bool keepMapped) {
    if (!keepMapped) FreeLibrary(static_cast<HMODULE>(handle));
}

void* lookup(void* handle, const char* name) {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    void* symbol = nullptr;
    // A function address is copied bit by bit into an object pointer, which needs both to have the
    // same size.
    static_assert(sizeof symbol == sizeof address);
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
}

}  // namespace

#else

#include <dlfcn.h>

namespace {

void* open(const std::string& path, bool keepMapped, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
    // RTLD_LOCAL keeps the library's symbols from being bound by libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (handle == nullptr && error != nullptr) {
        // dlerror clears its message when it returns it, so the one result is kept and tested
        // instead of calling it twice.
        const char* why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
    }
    return handle;
}

// The flag needs no handling here: RTLD_NODELETE, given to dlopen, already keeps the code mapped.
void close(void* handle, bool) { dlclose(handle); }

void* lookup(void* handle, const char* name) { return dlsym(handle, name); }

}  // namespace

#endif

// The handle is null when load was never called or failed. The resolved function pointers must not
// be called once the library object is gone.
Fmi2Library::~Fmi2Library() {
    if (handle != nullptr) close(handle, keepMapped_);
}

// Names that cannot be resolved do not make this fail: their pointers stay null, they are listed
// in `missing`, and the result is still true. A caller has to look there before calling a function
// that may be absent.
bool Fmi2Library::load(const std::string& path, std::string* error, bool keepMapped) {
    keepMapped_ = keepMapped;
    handle = open(path, keepMapped, error);
    if (handle == nullptr) return false;
    missing.clear();
// Expanded once per entry of FMI2_FUNCTIONS: #name is the text looked up, and name##TYPE the
// function type that the untyped address is cast to.
#define FMI2_HOST_RESOLVE(name, result, params)                  \
    name = reinterpret_cast<name##TYPE*>(lookup(handle, #name)); \
    if (name == nullptr) missing.emplace_back(#name);
    FMI2_FUNCTIONS(FMI2_HOST_RESOLVE)
#undef FMI2_HOST_RESOLVE
    return true;
}

void* Fmi2Library::symbol(const char* name) const { return handle != nullptr ? lookup(handle, name) : nullptr; }

Fmi3Library::~Fmi3Library() {
    if (handle != nullptr) close(handle, keepMapped_);
}

// Works as the FMI 2.0 load does, with the names of FMI3_FUNCTIONS; here too a true result does
// not mean that `missing` is empty.
bool Fmi3Library::load(const std::string& path, std::string* error, bool keepMapped) {
    keepMapped_ = keepMapped;
    handle = open(path, keepMapped, error);
    if (handle == nullptr) return false;
    missing.clear();
#define FMI3_HOST_RESOLVE(name, result, params)                  \
    name = reinterpret_cast<name##TYPE*>(lookup(handle, #name)); \
    if (name == nullptr) missing.emplace_back(#name);
    FMI3_FUNCTIONS(FMI3_HOST_RESOLVE)
#undef FMI3_HOST_RESOLVE
    return true;
}

void* Fmi3Library::symbol(const char* name) const { return handle != nullptr ? lookup(handle, name) : nullptr; }
