// The platform's working-directory calls, lock, binaries folder and path
// form; see working_directory.h. Everything that differs between POSIX and
// Windows in the frame is in this file.
#include "uri/working_directory.h"

#include <string.h>

// A build for a platform beyond these two names its own binaries folder.
#ifdef FMU_BINARIES_FOLDER
#define FMU_BINARIES_SUFFIX "/../binaries/" FMU_BINARIES_FOLDER
#elif defined(_WIN32)
#define FMU_BINARIES_SUFFIX "/../binaries/win64"
#else
#define FMU_BINARIES_SUFFIX "/../binaries/linux64"
#endif
const char kBinariesSuffix[] = FMU_BINARIES_SUFFIX;
const size_t kBinariesSuffixLength = sizeof(kBinariesSuffix) - 1;

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>  // the C runtime's _wchdir and _wgetcwd, beside ours
#include <limits.h>
#include <windows.h>

namespace {

// The longest path in UTF-16 units that the conversions handle, beyond what
// Windows lets a process without long-path support set.
constexpr int kWidePathMax = 4096;

SRWLOCK workingDirectoryLock = SRWLOCK_INIT;

// The UTF-8 path in UTF-16; false when it is no valid UTF-8 or too long.
bool widen(const char* path, wchar_t (&wide)[kWidePathMax]) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kWidePathMax) > 0;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void lockWorkingDirectory() { AcquireSRWLockExclusive(&workingDirectoryLock); }
void unlockWorkingDirectory() { ReleaseSRWLockExclusive(&workingDirectoryLock); }

// The system's wide-character calls themselves: the C runtime's _wgetcwd
// reads through a MAX_PATH buffer, and some of its versions return what that
// buffer held before when the directory is longer.
int _wchdir(const char* path) {
    wchar_t wide[kWidePathMax];
    if (!widen(path, wide)) return -1;
    return SetCurrentDirectoryW(wide) ? 0 : -1;
}

char* _wgetcwd(char* buffer, size_t size) {
    wchar_t wide[kWidePathMax];
    const DWORD length = GetCurrentDirectoryW(kWidePathMax, wide);
    if (length == 0 || length >= static_cast<DWORD>(kWidePathMax)) return nullptr;
    const int room = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, buffer, room, nullptr, nullptr) <= 0) {
        return nullptr;
    }
    return buffer;
}

void toPlatformPath(char* path, const char* server) {
    const size_t length = strlen(path);
    if (server != nullptr) {
        const size_t serverLength = strlen(server);
        memmove(path + 2 + serverLength, path, length + 1);
        path[0] = '/';
        path[1] = '/';
        memcpy(path + 2, server, serverLength);
    } else {
        size_t slashes = 0;
        while (path[slashes] == '/') ++slashes;
        const char* drive = path + slashes;
        if (slashes > 0 && isDriveLetter(drive[0]) && drive[1] == ':' && (drive[2] == '/' || drive[2] == '\0')) {
            memmove(path, drive, length - slashes + 1);
        }
    }
    for (char* c = path; *c != '\0'; ++c) {
        if (*c == '/') *c = '\\';
    }
}

#else

#include <pthread.h>
#include <unistd.h>

namespace {
pthread_mutex_t workingDirectoryLock = PTHREAD_MUTEX_INITIALIZER;
}

void lockWorkingDirectory() { pthread_mutex_lock(&workingDirectoryLock); }
void unlockWorkingDirectory() { pthread_mutex_unlock(&workingDirectoryLock); }

int _wchdir(const char* path) { return chdir(path); }

char* _wgetcwd(char* buffer, size_t size) { return getcwd(buffer, size); }

void toPlatformPath(char*, const char*) {}

#endif

int utf_setcwd(const char* path, const fmi2CallbackFunctions* callbacks) {
    (void)callbacks;
    return _wchdir(path);
}
