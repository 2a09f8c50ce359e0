// The resource location as a directory, and the model instantiated inside
// the FMU's binaries directory.
#include "uri/resource_dir.h"

#include <string.h>

#include "uri/working_directory.h"

namespace {

constexpr size_t kSavedDirectorySize = 3000;

// ASCII letters compared without their case, as schemes and host names are.
bool sameIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// A file URI whose authority names another machine: neither empty nor "localhost".
bool namesAServer(const UriRecord* uri) {
    return uri->scheme != nullptr && sameIgnoringCase(uri->scheme, "file") && uri->host != nullptr &&
           uri->host[0] != '\0' && !sameIgnoringCase(uri->host, "localhost");
}

// Never called: lets the compiler check every message format against its text.
[[gnu::format(printf, 1, 2)]] inline void checkFormat(const char*, ...) {}

inline void report(ResourceLogger log, void* context, fmi2Status status, const char* format) {
    log(context, status, format, nullptr);
}
inline void report(ResourceLogger log, void* context, fmi2Status status, const char* format, const char* text) {
    log(context, status, format, text);
}

}  // namespace

// REPORT(status, format[, text]) through the caller's logger.
#define REPORT(status, ...)                          \
    do {                                             \
        if (false) checkFormat(__VA_ARGS__);         \
        report(log, context, (status), __VA_ARGS__); \
    } while (0)

int str2hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int Local_strtol(char high, char low) { return str2hex(high) * 16 + str2hex(low); }

int32_t fileURI_to_filepath(const char* location, char* target) {
    const char* in = location;
    char* out = target;
    while (*in != '\0') {
        // A "%" too close to the end is copied as it stands.
        if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
            *out++ = static_cast<char>(Local_strtol(in[1], in[2]));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';

    const char* const prefixes[] = {"file:///", "file://", "file:/", "file://localhost/"};
    size_t matched = 0;
    for (const char* prefix : prefixes) {
        const size_t length = strlen(prefix);
        if (length > matched && strncmp(target, prefix, length) == 0) matched = length;
    }
    if (matched == 0) return -1;
    const size_t keep = matched - 1;  // the prefix's last "/" stays
    memmove(target, target + keep, strlen(target + keep) + 1);
    toPlatformPath(target, nullptr);
    return 0;
}

int32_t fileURI_to_filepath_URI(const char* location, char* target, UriAllocate allocate, UriRelease release) {
    UriRecord* uri = uriParse(location, allocate, release);
    if (uri == nullptr) return fileURI_to_filepath(location, target);
    if (uri->path != nullptr && uri->path[0] != '\0') {
        const char* path = uri->path;
        if (*path == '/') {
            while (*path == '/') ++path;
            --path;  // one "/" in front of the rest
        }
        const size_t length = strlen(path);
        strncpy_local(target, path, length);
        target[length] = '\0';
        toPlatformPath(target, namesAServer(uri) ? uri->host : nullptr);
    }
    uriFree(uri, release);
    return 0;
}

int instantiateInResourceDirectory(fmi2String location, const fmi2CallbackFunctions* callbacks, ResourceLogger log,
                                   void* context, char** resourcePath, int (*instantiate)(void* context)) {
    const fmi2CallbackFunctions* f = callbacks;
    // Some importers pass NULL for an FMU without resources.
    if (location == nullptr) location = "";

    char* const path = static_cast<char*>(f->allocateMemory(strlen(location) + 1, 1));
    *resourcePath = path;
    if (path == nullptr) {
        REPORT(fmi2Error, "fmi2Instantiate: Unable to allocate memory");
        return -1;
    }
    REPORT(fmi2OK, "fmi2Instantiate: fmuResourceLocation1:(%s)", location);
    if (fileURI_to_filepath_URI(location, path, f->allocateMemory, f->freeMemory) < 0) {
        REPORT(fmi2Error, "fmi2Instantiate: fmuResourceLocation(%s) is not a valid URI.", location);
        return -1;
    }

    lockWorkingDirectory();
    char saved[kSavedDirectorySize];
    // Without a saved directory there is no way back: instantiate in place.
    const bool haveSaved = _wgetcwd(saved, sizeof saved) != nullptr;
    if (!haveSaved) {
        REPORT(fmi2Warning, "fmi2Instantiate: Unable to get the current directory.");
    } else {
        const size_t pathLength = strlen(path);
        auto* directory = static_cast<char*>(f->allocateMemory(pathLength + kBinariesSuffixLength + 1, 1));
        if (directory == nullptr) {
            unlockWorkingDirectory();
            REPORT(fmi2Error, "fmi2Instantiate: Unable to allocate memory");
            return -1;
        }
        memcpy(directory, path, pathLength);
        memcpy(directory + pathLength, kBinariesSuffix, kBinariesSuffixLength + 1);
        if (utf_setcwd(directory, f) != 0) {
            REPORT(fmi2Warning, "fmi2Instantiate: Unable to change to the unzipped directory (%s).", directory);
        }
        f->freeMemory(directory);
    }

    const int instantiated = instantiate(context);

    // Also undoes a change the model itself made.
    if (haveSaved && _wchdir(saved) != 0) {
        REPORT(fmi2Warning, "fmi2Instantiate: Unable to change back the the current directory.");
    }
    unlockWorkingDirectory();
    return instantiated;
}
