// What the resource-directory part needs of the operating system, and the one
// place that differs between platforms: the process-wide lock around the
// working directory, getting and changing it with UTF-8 paths, the FMU's
// binaries folder for this platform, and the platform's form of a file path.
// POSIX and Windows are both implemented in working_directory.cpp.
#ifndef FMU_FRAME_URI_WORKING_DIRECTORY_H
#define FMU_FRAME_URI_WORKING_DIRECTORY_H

#include <stddef.h>

#include "fmi2/fmi2.h"

FMU_HIDDEN_BEGIN

// The text appended to resourcePath to reach the binaries of this platform:
// "/../binaries/linux64" or "/../binaries/win64"; a build for another
// platform defines FMU_BINARIES_FOLDER (the FMU's sources/ build does).
extern const char kBinariesSuffix[];
extern const size_t kBinariesSuffixLength;

// The working directory belongs to the process: the save, change, model
// instantiation and restore of fmi2Instantiate hold this one lock.
void lockWorkingDirectory();
void unlockWorkingDirectory();

// Changes the working directory to the UTF-8 path; 0 on success. The
// callbacks are not used.
int utf_setcwd(const char* path, const fmi2CallbackFunctions* callbacks);
// Changes the working directory to the UTF-8 path; 0 on success.
int _wchdir(const char* path);
// Stores the working directory in UTF-8 in the buffer (size bytes, the
// terminator included) and returns it; NULL on failure or when it does not
// fit. These three have C++ linkage, so on Windows they stand beside the C
// runtime's wide-character functions of the same names without touching them.
char* _wgetcwd(char* buffer, size_t size);

// Turns the decoded path of a file location, in place, into this platform's
// form. `server` is the location's authority when it names another machine
// (neither empty nor "localhost"), NULL otherwise. POSIX keeps the path as it
// is and ignores the server. Windows drops the slashes before a drive letter
// ("/C:/dir" is C:\dir), makes a server path a UNC path (\\server\share\dir)
// and writes backslashes. The result is never longer than the location the
// path and server came from, provided the server came from a "file://" prefix.
void toPlatformPath(char* path, const char* server);

FMU_HIDDEN_END

#endif
