// From the host's resource location to the directory in which the model is
// instantiated: the URI conversion, the plain fallback for file URIs that are
// no URI references, and the working-directory calls. It knows nothing of
// the instance: the caller hands in what it needs.
#ifndef FMU_FRAME_URI_RESOURCE_DIR_H
#define FMU_FRAME_URI_RESOURCE_DIR_H

#include <stddef.h>
#include <stdint.h>

#include "fmi2/fmi2.h"
#include "uri/uri.h"
#include "uri/working_directory.h"

FMU_HIDDEN_BEGIN

// Writes the file-system path of `location` into `target` (at least
// strlen(location) + 1 bytes): the decoded path of the URI reference with its
// leading slashes made one, or the plain route's result when the location is
// no URI reference, in the platform's form (toPlatformPath; a file URI's
// server makes a UNC path on Windows). 0 on success (target untouched when
// the URI has no path), negative when the location is neither a URI
// reference nor a file URI.
int32_t fileURI_to_filepath_URI(const char* location, char* target, UriAllocate allocate, UriRelease release);
// The plain route: decodes every "%" and the two characters after it, then
// strips the longest "file:" prefix but for its last "/", in the platform's
// form. -1 when no prefix matches (target then holds the decoded text).
int32_t fileURI_to_filepath(const char* location, char* target);
// The value of a hexadecimal digit of either case; 0 for any other character.
int str2hex(char c);
// str2hex(high) * 16 + str2hex(low).
int Local_strtol(char high, char low);

// Writes one message of the resource-directory part through the caller:
// `format` holds at most one %s, which `text` fills (NULL when the format has
// none). Errors come with fmi2Error; trace lines and warnings about the
// working directory with fmi2OK or fmi2Warning, for the caller to filter.
typedef void (*ResourceLogger)(void* context, fmi2Status status, const char* format, const char* text);

// The resource-directory part of fmi2Instantiate around the model's own
// instantiation `instantiate`: stores the path of `location` in a new block
// from the callbacks at *resourcePath (before `instantiate` runs, which may
// read it), then runs `instantiate` in that path + kBinariesSuffix
// ("/../binaries/linux64" or "/win64") and restores the working directory. The save, change, instantiation and
// restore hold one process-wide lock. A NULL location is the empty one.
// `context` goes to `log` and `instantiate` as it is. -1 when the path or the
// directory text cannot be allocated or the location is invalid (the error
// is written; the caller releases *resourcePath); otherwise the result of
// `instantiate`.
int instantiateInResourceDirectory(fmi2String location, const fmi2CallbackFunctions* callbacks, ResourceLogger log,
                                   void* context, char** resourcePath, int (*instantiate)(void* context));

FMU_HIDDEN_END

#endif
