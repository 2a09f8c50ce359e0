// A parser for RFC 3986 URI references that takes every byte it keeps from
// the caller's allocation callback and gives it back through the caller's
// release callback. It keeps no state between calls and writes no messages.
#ifndef FMU_FRAME_URI_URI_H
#define FMU_FRAME_URI_URI_H

#include <stddef.h>
#include <stdint.h>

#include "fmi2/fmi2.h"

FMU_HIDDEN_BEGIN

// Same shapes as the host's allocateMemory (zero-filled, or NULL) and freeMemory.
typedef void* (*UriAllocate)(size_t count, size_t size);
typedef void (*UriRelease)(void* block);

// One parsed URI reference. Every text member is owned by the record and is
// either NULL or a NUL-terminated string.
struct UriRecord {
    char* scheme;     // as written
    char* opaque;     // never filled
    char* authority;  // never filled; cleared whenever a host is parsed
    char* host;       // reg-name or bracketed IP literal, decoded
    char* userinfo;   // before "@", decoded
    int32_t port;     // 0 without a port; -1 after a host-less authority of an absolute URI
    char* path;       // leading "/" included, decoded
    char* query;      // without "?", decoded
    char* fragment;   // without "#", decoded
    uint32_t flags;   // always 0
    char* rawQuery;   // the query as written
};

extern "C" {
// A zero-filled record, or NULL when it cannot be allocated.
FMU_EXPORT UriRecord* xmlCreateURI(UriAllocate allocate, UriRelease release);
// The parse of `text` as a URI reference; NULL when the text is NULL, the
// record cannot be allocated or the text is no URI reference.
FMU_EXPORT UriRecord* xmlParseURI(const char* text, UriAllocate allocate, UriRelease release);
// Releases every member that holds a string, then the record; NULL is ignored.
FMU_EXPORT void xmlFreeURI(UriRecord* uri, UriRelease release);
// Decodes complete "%" HEXDIG HEXDIG triplets of the first `length` characters
// (the whole text when length <= 0) into `target`, or into a new block of
// length + 1 bytes when target is NULL. NULL when the text is NULL or the
// block cannot be had. `release` is not used.
FMU_EXPORT char* xmlURIUnescapeString(const char* text, int length, char* target, UriAllocate allocate,
                                      UriRelease release);
// A new string of the first `length` characters of `text` (fewer when it ends
// first); NULL when the text is NULL or the block cannot be had.
FMU_EXPORT char* strndup_local(const char* text, size_t length, UriAllocate allocate);
}

// The same five under names of the library's own, which its own calls use:
// a host that already loaded another library exporting the names above
// cannot capture them.
UriRecord* uriCreate(UriAllocate allocate, UriRelease release);
UriRecord* uriParse(const char* text, UriAllocate allocate, UriRelease release);
void uriFree(UriRecord* uri, UriRelease release);
char* uriUnescapeString(const char* text, int length, char* target, UriAllocate allocate, UriRelease release);
char* uriStrndup(const char* text, size_t length, UriAllocate allocate);

// Releases every text member and leaves it NULL; port and flags stay.
void xmlCleanURI(UriRecord* uri, UriRelease release);
// Copies min(strlen(text), n) characters and NUL-fills the rest of the first
// n positions; no terminator beyond position n - 1. NULL when target is NULL.
char* strncpy_local(char* target, const char* text, size_t n);
// 1 for 0-9, a-f, A-F.
int is_hex(char c);

// The grammar rules. Each takes the record (NULL: scan only), a cursor that
// moves only on success, and the callbacks; each returns 0 on success, -1
// when the cursor is NULL, 2 when a scheme does not start with a letter and
// 1 for any other mismatch. A rule that stores a member releases its old
// string first; an allocation failure leaves that member NULL and the parse
// goes on.
int xmlParse3986URIReference(UriRecord* uri, const char* text, UriAllocate allocate, UriRelease release);
int xmlParse3986URI(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986RelativeRef(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986HierPart(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Authority(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Userinfo(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Host(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Port(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Scheme(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986PathAbEmpty(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986PathAbsolute(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986PathRootless(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986PathNoScheme(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Query(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
int xmlParse3986Fragment(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release);
// segment (*pchar) when `empty` is set, segment-nz (1*pchar) otherwise; with
// forbid set, the run stops before that character (segment-nz-nc: ':').
// Stores nothing.
int xmlParse3986Segment(const char** cursor, char forbid, int empty);

FMU_HIDDEN_END

#endif
