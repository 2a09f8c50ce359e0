// RFC 3986 URI references (section 3 and appendix A), parsed rule by rule.
#include "uri/uri.h"

#include <string.h>

namespace {

// Every class member is ASCII, so bytes 0x80-0xFF are in no class.
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
inline bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}
// A "%" with two HEXDIG after it; is_hex stops at the terminator, so this
// never looks past it.
inline bool isPctEncoded(const char* p) { return p[0] == '%' && is_hex(p[1]) && is_hex(p[2]); }
// Takes a pointer, not a character, because a "%" counts only together with the two digits after
// it. A lone "%" belongs to no class, so a run over "a%2" stops before the "%".
inline bool isPchar(const char* p) {
    return isUnreserved(*p) || isPctEncoded(p) || isSubDelim(*p) || *p == ':' || *p == '@';
}
// Past one character of a class that may hold a pct-encoded triplet.
inline const char* next(const char* p) { return isPctEncoded(p) ? p + 3 : p + 1; }

// The member is passed by reference so that it is NULL afterwards. Releasing it a second time then
// does nothing, which the rules rely on when they clean or overwrite a record repeatedly.
inline void releaseMember(char*& member, UriRelease release) {
    if (member != nullptr) release(member);
    member = nullptr;
}

// The decoded text of [from, to), or the empty string for an empty range
// (a length of 0 would make the decoder take the whole text).
char* decodedCopy(const char* from, const char* to, UriAllocate allocate, UriRelease release) {
    // Gives a one-byte block holding just the terminator, so a component that is present but empty
    // differs from an absent one: "a?" stores an empty query, "a" leaves it NULL.
    if (to == from) return uriStrndup(from, 0, allocate);
    return uriUnescapeString(from, static_cast<int>(to - from), nullptr, allocate, release);
}

// path = decoded [from, to), absent when empty.
void storePath(UriRecord* uri, const char* from, const char* to, UriAllocate allocate, UriRelease release) {
    if (uri == nullptr) return;
    // The old path goes before the range is tested, so an empty range leaves NULL and not the path
    // of an earlier attempt.
    releaseMember(uri->path, release);
    if (to != from) uri->path = decodedCopy(from, to, allocate, release);
}

// *( "/" segment ) from p; the end of the run.
const char* slashSegments(const char* p) {
    // Each round takes one "/" and the segment after it, which may be empty, so "/a//b?x" is
    // consumed up to the "?". Without a leading "/" the cursor comes back unmoved.
    while (*p == '/') {
        ++p;
        xmlParse3986Segment(&p, 0, 1);  // an empty segment always matches
    }
    return p;
}

// relative-part and hier-part share the three path forms after "//" authority.
int parsePathAfterStart(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release, bool noScheme) {
    // Works on a copy of the cursor, so a failing rule leaves the caller's position where it was.
    const char* p = *cursor;
    int ret = 0;
    if (*p == '/') {
        // Both callers have already tested for "//", so here a leading "/" starts a path and not
        // an authority.
        ret = xmlParse3986PathAbsolute(uri, &p, allocate, release);
    } else if (isPchar(p)) {
        // Without a scheme the first segment may hold no ":", because text such as "a:b" reads as
        // a scheme and its path. After a scheme the colon is ordinary, as in "urn:a:b" with the
        // path "a:b".
        ret = noScheme ? xmlParse3986PathNoScheme(uri, &p, allocate, release)
                       : xmlParse3986PathRootless(uri, &p, allocate, release);
    } else if (uri != nullptr) {
        // An empty path is a match, not an error. Any path stored before is dropped so that the
        // member reads as absent.
        releaseMember(uri->path, release);  // path-empty
    }
    if (ret != 0) return ret;
    *cursor = p;
    return 0;
}

// [ "?" query ] [ "#" fragment ], then the end of the text.
int parseTail(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    // The order is fixed: a "?" after the "#" belongs to the fragment, so "a#b?c" has the fragment
    // "b?c" and no query.
    const char* p = *cursor;
    if (*p == '?') {
        ++p;
        const int ret = xmlParse3986Query(uri, &p, allocate, release);
        if (ret != 0) return ret;
    }
    if (*p == '#') {
        ++p;
        const int ret = xmlParse3986Fragment(uri, &p, allocate, release);
        if (ret != 0) return ret;
    }
    // The rules stop at the first character they cannot take, so anything left here means the text
    // as a whole does not match. In "a b" the path ends at the space and the parse fails, with the
    // members already stored released again.
    if (*p != '\0') {
        xmlCleanURI(uri, release);
        return 1;
    }
    *cursor = p;
    return 0;
}

}  // namespace

int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? 1 : 0; }

char* uriStrndup(const char* text, size_t length, UriAllocate allocate) {
    if (text == nullptr) return nullptr;
    // strnlen stops at the limit, so the text needs no terminator within the first length bytes,
    // and a slice from the middle of a longer string can be copied.
    const size_t n = strnlen(text, length);
    auto* copy = static_cast<char*>(allocate(n + 1, 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char* strncpy_local(char* target, const char* text, size_t n) {
    if (target == nullptr) return nullptr;
    // With n = 5, "abc" becomes the three letters and two NULs. With n = 3 there is no room for a
    // NUL, and the caller must terminate the target itself.
    const size_t length = strnlen(text, n);
    memcpy(target, text, length);
    memset(target + length, 0, n - length);
    return target;
}

char* uriUnescapeString(const char* text, int length, char* target, UriAllocate allocate, UriRelease release) {
    (void)release;
    if (text == nullptr) return nullptr;
    // A positive length is not compared with the terminator, so the text must really hold that
    // many bytes. Zero and negative lengths select the whole string.
    size_t left = length > 0 ? static_cast<size_t>(length) : strlen(text);
    char* out = target;
    if (out == nullptr) {
        // Decoding turns three characters into one and never lengthens the text, so the input
        // length plus the terminator is enough. A target supplied by the caller needs the same
        // room in the worst case, when nothing is encoded.
        out = static_cast<char*>(allocate(left + 1, 1));
        if (out == nullptr) return nullptr;
    }
    char* o = out;
    const char* in = text;
    while (left > 0) {
        // The test on left keeps a triplet from reaching past the given length: with length 2,
        // "%41" is copied as "%4". Incomplete or non-hexadecimal sequences pass through unchanged.
        if (left >= 3 && in[0] == '%' && is_hex(in[1]) && is_hex(in[2])) {
            // Digits sort before letters in ASCII, and setting bit 0x20 folds upper case to lower,
            // so one formula serves both cases. For "%2F" the values are 2 and 15, and 2 * 16 + 15
            // = 47, which is "/".
            auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
            *o++ = static_cast<char>(value(in[1]) * 16 + value(in[2]));
            in += 3;
            left -= 3;
        } else {
            *o++ = *in++;
            --left;
        }
    }
    *o = '\0';
    // When target was NULL the caller now owns this block and must release it with the partner of
    // allocate.
    return out;
}

UriRecord* uriCreate(UriAllocate allocate, UriRelease release) {
    (void)release;
    // Depends on the callback returning zeroed memory: the rules release the old member before
    // storing a new one, so a member that did not start as NULL would be released as if it were a
    // block.
    return static_cast<UriRecord*>(allocate(1, sizeof(UriRecord)));
}

void xmlCleanURI(UriRecord* uri, UriRelease release) {
    if (uri == nullptr) return;
    releaseMember(uri->scheme, release);
    releaseMember(uri->opaque, release);
    releaseMember(uri->authority, release);
    releaseMember(uri->host, release);
    releaseMember(uri->userinfo, release);
    releaseMember(uri->path, release);
    releaseMember(uri->query, release);
    releaseMember(uri->fragment, release);
    releaseMember(uri->rawQuery, release);
}

void uriFree(UriRecord* uri, UriRelease release) {
    if (uri == nullptr) return;
    // The members must go first, since their pointers are read from the record that the next line
    // releases.
    xmlCleanURI(uri, release);
    release(uri);
}

UriRecord* uriParse(const char* text, UriAllocate allocate, UriRelease release) {
    if (text == nullptr) return nullptr;
    UriRecord* uri = uriCreate(allocate, release);
    if (uri == nullptr) return nullptr;
    // The cause of a failure is not passed on; each nonzero result ends as NULL, with the record
    // released.
    if (xmlParse3986URIReference(uri, text, allocate, release) != 0) {
        uriFree(uri, release);
        return nullptr;
    }
    return uri;
}

int xmlParse3986URIReference(UriRecord* uri, const char* text, UriAllocate allocate, UriRelease release) {
    if (text == nullptr) return -1;
    // A record may be reused for another text. Its members must then be NULL or blocks that this
    // release callback accepts.
    xmlCleanURI(uri, release);
    const char* p = text;
    // The absolute form is tried first, and the relative form only when it fails. "file:/a"
    // matches at once; "dir/a" reads "dir" as a scheme, finds no ":" and is parsed again from the
    // start.
    if (xmlParse3986URI(uri, &p, allocate, release) == 0) return 0;
    // The failed attempt may have stored members already, such as the scheme "dir" for "dir/a".
    // Without this step they would show up in the relative result.
    xmlCleanURI(uri, release);
    p = text;
    const int ret = xmlParse3986RelativeRef(uri, &p, allocate, release);
    if (ret != 0) {
        xmlCleanURI(uri, release);
        return ret;
    }
    return 0;
}

// URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
int xmlParse3986URI(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    int ret = xmlParse3986Scheme(uri, &p, allocate, release);
    if (ret != 0) return ret;
    // The scheme is already in the record at this point, so a caller that gets a mismatch has to
    // clean the record.
    if (*p != ':') return 1;
    ++p;
    ret = xmlParse3986HierPart(uri, &p, allocate, release);
    if (ret != 0) return ret;
    ret = parseTail(uri, &p, allocate, release);
    if (ret != 0) return ret;
    *cursor = p;
    return 0;
}

// relative-ref = relative-part [ "?" query ] [ "#" fragment ]
int xmlParse3986RelativeRef(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    int ret;
    // This test must come before the path forms: an absolute path takes only the first "/" of
    // "//host/a", and the rest would then be refused as a leftover.
    if (p[0] == '/' && p[1] == '/') {
        p += 2;
        ret = xmlParse3986Authority(uri, &p, allocate, release);
        if (ret != 0) return ret;
        ret = xmlParse3986PathAbEmpty(uri, &p, allocate, release);
    } else {
        ret = parsePathAfterStart(uri, &p, allocate, release, true);
    }
    if (ret != 0) return ret;
    ret = parseTail(uri, &p, allocate, release);
    if (ret != 0) return ret;
    *cursor = p;
    return 0;
}

// hier-part = "//" authority path-abempty / path-absolute / path-rootless / path-empty
int xmlParse3986HierPart(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    int ret;
    if (p[0] == '/' && p[1] == '/') {
        p += 2;
        ret = xmlParse3986Authority(uri, &p, allocate, release);
        if (ret != 0) return ret;
        if (uri != nullptr && uri->host == nullptr) uri->port = -1;
        ret = xmlParse3986PathAbEmpty(uri, &p, allocate, release);
    } else {
        ret = parsePathAfterStart(uri, &p, allocate, release, false);
    }
    if (ret != 0) return ret;
    *cursor = p;
    return 0;
}

// authority = [ userinfo "@" ] host [ ":" port ]
int xmlParse3986Authority(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    // Userinfo and host share most characters, so only the "@" tells them apart. "user:pw@host"
    // yields userinfo "user:pw"; in "host:80/a" the run ends at "/" without an "@", and the same
    // text is read again as host and port.
    if (xmlParse3986Userinfo(uri, &p, allocate, release) == 0 && *p == '@') {
        ++p;
    } else {
        p = *cursor;
    }
    int ret = xmlParse3986Host(uri, &p, allocate, release);
    if (ret != 0) return ret;
    if (*p == ':') {
        ++p;
        ret = xmlParse3986Port(uri, &p, allocate, release);
        if (ret != 0) return ret;
    }
    *cursor = p;
    return 0;
}

// userinfo = *( unreserved / pct-encoded / sub-delims / ":" ), only when "@" follows;
// the cursor stops on the "@".
int xmlParse3986Userinfo(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    while (isUnreserved(*p) || isPctEncoded(p) || isSubDelim(*p) || *p == ':') p = next(p);
    // Nothing is stored before the "@" is seen, so a failed try leaves the record as it was.
    if (*p != '@') return 1;
    if (uri != nullptr) {
        releaseMember(uri->userinfo, release);
        uri->userinfo = decodedCopy(*cursor, p, allocate, release);
    }
    *cursor = p;
    return 0;
}

// host = "[" ... "]" / *( unreserved / pct-encoded / sub-delims ); an IPv4
// address is read by the same run.
int xmlParse3986Host(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* start = *cursor;
    const char* p = start;
    if (*p == '[') {
        // The literal runs to the first "]", and its content is not checked. The brackets stay in
        // the stored host, so "[::1]:80" gives "[::1]" and leaves ":80" for the port.
        const char* close = strchr(p + 1, ']');
        if (close == nullptr) return 1;
        p = close + 1;
    } else {
        while (isUnreserved(*p) || isPctEncoded(p) || isSubDelim(*p)) p = next(p);
    }
    if (uri != nullptr) {
        releaseMember(uri->authority, release);
        releaseMember(uri->host, release);
        // An empty host stays NULL, unlike an empty userinfo or query, which become empty strings.
        // The hier-part rule tests for this NULL when it sets the port.
        if (p != start) uri->host = decodedCopy(start, p, allocate, release);
    }
    *cursor = p;
    return 0;
}

// port = 1*DIGIT. The value wraps in 32 bits and keeps its low 31 bits; the
// sum runs unsigned so that the wrap is defined.
int xmlParse3986Port(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    (void)allocate;
    (void)release;
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    if (!isDigit(*p)) return 1;
    uint32_t value = 0;
    while (isDigit(*p)) {
        // Long numbers wrap modulo 2^32: "4294967297" ends as 1.
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // Clearing the top bit keeps the result non-negative, so digits never produce the -1 that
    // marks a missing host: 3000000000 becomes 852516352.
    if (uri != nullptr) uri->port = static_cast<int32_t>(value & 0x7FFFFFFFu);
    *cursor = p;
    return 0;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), stored as written.
int xmlParse3986Scheme(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    // The 2 only tells this case apart from other mismatches; the URI reference rule falls back to
    // the relative form on any nonzero result.
    if (!isAlpha(*p)) return 2;
    ++p;
    while (isAlpha(*p) || isDigit(*p) || *p == '+' || *p == '-' || *p == '.') ++p;
    if (uri != nullptr) {
        releaseMember(uri->scheme, release);
        // No decoding is needed, as "%" cannot occur in a scheme. Letter case is kept, so "FILE"
        // is stored as "FILE".
        uri->scheme = uriStrndup(*cursor, static_cast<size_t>(p - *cursor), allocate);
    }
    *cursor = p;
    return 0;
}

int xmlParse3986Segment(const char** cursor, char forbid, int empty) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    // With nothing to take, the cursor stays put and empty alone decides between match and
    // mismatch. The forbidden character is compared with the raw text, so with ":" forbidden an
    // encoded "%3A" is still accepted.
    if (!isPchar(p) || (forbid != 0 && *p == forbid)) return empty ? 0 : 1;
    while (isPchar(p) && (forbid == 0 || *p != forbid)) p = next(p);
    *cursor = p;
    return 0;
}

// path-abempty = *( "/" segment )
int xmlParse3986PathAbEmpty(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = slashSegments(*cursor);
    storePath(uri, *cursor, p, allocate, release);
    *cursor = p;
    return 0;
}

// path-absolute = "/" [ segment-nz *( "/" segment ) ]
int xmlParse3986PathAbsolute(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    if (*p != '/') return 1;
    ++p;
    // A failed segment is no error here, since "/" alone is a complete absolute path; p then still
    // stands just after that slash.
    if (xmlParse3986Segment(&p, 0, 0) == 0) p = slashSegments(p);
    storePath(uri, *cursor, p, allocate, release);
    *cursor = p;
    return 0;
}

// path-rootless = segment-nz *( "/" segment )
int xmlParse3986PathRootless(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    const int ret = xmlParse3986Segment(&p, 0, 0);
    if (ret != 0) return ret;
    p = slashSegments(p);
    storePath(uri, *cursor, p, allocate, release);
    *cursor = p;
    return 0;
}

// path-noscheme = segment-nz-nc *( "/" segment )
int xmlParse3986PathNoScheme(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    // "a:b" ends this segment after "a", and the caller's tail check then refuses the ":". "./a:b"
    // matches, because the colon is in a later segment.
    const int ret = xmlParse3986Segment(&p, ':', 0);
    if (ret != 0) return ret;
    p = slashSegments(p);
    storePath(uri, *cursor, p, allocate, release);
    *cursor = p;
    return 0;
}

// query = *( pchar / "/" / "?" ): decoded into query, as written into rawQuery.
int xmlParse3986Query(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    while (isPchar(p) || *p == '/' || *p == '?') p = next(p);
    if (uri != nullptr) {
        releaseMember(uri->query, release);
        // Decoding can blur separators: "a=%26&b" becomes "a=&&b". Code that splits the query into
        // parts needs rawQuery, where the encoded "&" is still distinct.
        uri->query = decodedCopy(*cursor, p, allocate, release);
        releaseMember(uri->rawQuery, release);
        uri->rawQuery = uriStrndup(*cursor, static_cast<size_t>(p - *cursor), allocate);
    }
    *cursor = p;
    return 0;
}

// fragment = *( pchar / "/" / "?" / "[" / "]" )
int xmlParse3986Fragment(UriRecord* uri, const char** cursor, UriAllocate allocate, UriRelease release) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* p = *cursor;
    while (isPchar(p) || *p == '/' || *p == '?' || *p == '[' || *p == ']') p = next(p);
    // Runs only after a "#" was seen, so "a#" stores an empty fragment while "a" leaves the member
    // NULL.
    if (uri != nullptr) {
        releaseMember(uri->fragment, release);
        uri->fragment = decodedCopy(*cursor, p, allocate, release);
    }
    *cursor = p;
    return 0;
}

// The exported names, for the FMU's host; the library itself calls the
// functions above.
extern "C" UriRecord* xmlCreateURI(UriAllocate allocate, UriRelease release) { return uriCreate(allocate, release); }

extern "C" UriRecord* xmlParseURI(const char* text, UriAllocate allocate, UriRelease release) {
    return uriParse(text, allocate, release);
}

// The release callback must be the partner of the allocate callback given to the parse, since the
// record and its strings came from there.
extern "C" void xmlFreeURI(UriRecord* uri, UriRelease release) { uriFree(uri, release); }

extern "C" char* xmlURIUnescapeString(const char* text, int length, char* target, UriAllocate allocate,
                                      UriRelease release) {
    return uriUnescapeString(text, length, target, allocate, release);
}

extern "C" char* strndup_local(const char* text, size_t length, UriAllocate allocate) {
    return uriStrndup(text, length, allocate);
}
