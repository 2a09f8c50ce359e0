// The URI reference parser, the percent-decoder and the conversion of a
// resource location into a path, with all memory from the test allocator.
#include "uri/uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_host.h"
#include "uri/resource_dir.h"

namespace {

using ::testing::ElementsAre;

// nullptr stands for an absent member.
std::optional<std::string> text(const char* s) { return s == nullptr ? std::nullopt : std::optional<std::string>(s); }

// Common ground for the tests here: the allocator's record starts afresh before a test, and
// afterwards nothing may be left allocated. Derived fixtures that override SetUp or TearDown must
// call these versions too.
class UriTest : public ::testing::Test {
protected:
    void SetUp() override { TestAlloc::reset(); }
    void TearDown() override {
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
        EXPECT_EQ(TestAlloc::badFrees(), 0u);
    }
    // The caller owns the returned record and hands it to release(), which also checks for leaks.
    static UriRecord* parse(const char* s) { return xmlParseURI(s, TestAlloc::allocate, TestAlloc::release); }
    // Expects zero live blocks straight away, so it can only be used when the record and its texts
    // are all that the test still holds.
    static void release(UriRecord* uri) {
        xmlFreeURI(uri, TestAlloc::release);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "left allocated after xmlFreeURI";
    }
};

struct ParseCase {
    const char* name;
    const char* input;
    bool valid;
    // The members from here on have defaults, so a row for a rejected input can stop after valid.
    const char* scheme = nullptr;
    const char* userinfo = nullptr;
    const char* host = nullptr;
    int32_t port = 0;
    const char* path = nullptr;
    const char* query = nullptr;
    const char* rawQuery = nullptr;
    const char* fragment = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class UriParse : public UriTest, public ::testing::WithParamInterface<ParseCase> {};

// Parses one row's input and compares every member, so a text that ends up in the wrong member
// fails as well as one that is missing.
TEST_P(UriParse, Members) {
    const ParseCase& c = GetParam();
    UriRecord* uri = parse(c.input);
    if (!c.valid) {
        EXPECT_EQ(uri, nullptr);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "the partly filled record is released";
        return;
    }
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(uri->scheme), text(c.scheme));
    EXPECT_EQ(text(uri->userinfo), text(c.userinfo));
    EXPECT_EQ(text(uri->host), text(c.host));
    EXPECT_EQ(uri->port, c.port);
    EXPECT_EQ(text(uri->path), text(c.path));
    EXPECT_EQ(text(uri->query), text(c.query));
    EXPECT_EQ(text(uri->rawQuery), text(c.rawQuery));
    EXPECT_EQ(text(uri->fragment), text(c.fragment));
    // The parser leaves these three at zero for all the accepted inputs in the table.
    EXPECT_EQ(uri->opaque, nullptr);
    EXPECT_EQ(uri->authority, nullptr);
    EXPECT_EQ(uri->flags, 0u);
    release(uri);
}

// Marks an absent member in the rows below, whose values are matched to the fields by position
// alone.
constexpr const char* kNo = nullptr;

// name, input, valid, scheme, userinfo, host, port, path, query, rawQuery, fragment
INSTANTIATE_TEST_SUITE_P(
    Cases, UriParse,
    ::testing::Values(
        ParseCase{"FileThreeSlashes", "file:///home/u/fmu/resources", true, "file", kNo, kNo, -1,
                  "/home/u/fmu/resources", kNo, kNo, kNo},
        ParseCase{"FileFourSlashes", "file:////tmp/x", true, "file", kNo, kNo, -1, "//tmp/x", kNo, kNo, kNo},
        ParseCase{"FileLocalhostDecoded", "file://localhost/a%20b", true, "file", kNo, "localhost", 0, "/a b", kNo, kNo,
                  kNo},
        ParseCase{"FileOneSlash", "file:/x", true, "file", kNo, kNo, 0, "/x", kNo, kNo, kNo},
        ParseCase{"FileRootless", "file:x/y", true, "file", kNo, kNo, 0, "x/y", kNo, kNo, kNo},
        ParseCase{"FileAuthorityOnly", "file://", true, "file", kNo, kNo, -1, kNo, kNo, kNo, kNo},
        ParseCase{"LoneSlash", "s:/", true, "s", kNo, kNo, 0, "/", kNo, kNo, kNo},
        ParseCase{"SchemeOnly", "s:", true, "s", kNo, kNo, 0, kNo, kNo, kNo, kNo},
        ParseCase{"SchemeKeepsCase", "FILE+x.y-z:/p", true, "FILE+x.y-z", kNo, kNo, 0, "/p", kNo, kNo, kNo},
        ParseCase{"RelativeAbsolutePath", "/tmp/dir", true, kNo, kNo, kNo, 0, "/tmp/dir", kNo, kNo, kNo},
        ParseCase{"Empty", "", true, kNo, kNo, kNo, 0, kNo, kNo, kNo, kNo},
        ParseCase{"RelativeColonAfterSlash", "a/b:c", true, kNo, kNo, kNo, 0, "a/b:c", kNo, kNo, kNo},
        ParseCase{"RelativeDotSegment", "./a:b", true, kNo, kNo, kNo, 0, "./a:b", kNo, kNo, kNo},
        ParseCase{"PortQueryFragment", "abc://h:8080/p?q=1#f", true, "abc", kNo, "h", 8080, "/p", "q=1", "q=1", "f"},
        ParseCase{"UserinfoDecoded", "s://us%65r:pw@h/p", true, "s", "user:pw", "h", 0, "/p", kNo, kNo, kNo},
        ParseCase{"EmptyUserinfo", "s://@h", true, "s", "", "h", 0, kNo, kNo, kNo, kNo},
        ParseCase{"HostDecoded", "s://h%41/", true, "s", kNo, "hA", 0, "/", kNo, kNo, kNo},
        ParseCase{"Ipv4", "s://192.168.0.1:8/", true, "s", kNo, "192.168.0.1", 8, "/", kNo, kNo, kNo},
        ParseCase{"IpLiteralUnchecked", "s://[a b\xC3\xBC]:9/p", true, "s", kNo, "[a b\xC3\xBC]", 9, "/p", kNo, kNo,
                  kNo},
        ParseCase{"HostlessAuthorityWithPort", "s://:80/p", true, "s", kNo, kNo, -1, "/p", kNo, kNo, kNo},
        ParseCase{"RelativeHostlessKeepsPort", "//:80/p", true, kNo, kNo, kNo, 80, "/p", kNo, kNo, kNo},
        ParseCase{"PortMaskedTo31Bits", "s://h:2147483648", true, "s", kNo, "h", 0, kNo, kNo, kNo, kNo},
        ParseCase{"PortWrapsIn32Bits", "s://h:4294967297", true, "s", kNo, "h", 1, kNo, kNo, kNo, kNo},
        ParseCase{"PortAllOnes", "s://h:4294967295", true, "s", kNo, "h", 2147483647, kNo, kNo, kNo, kNo},
        ParseCase{"EmptyQueryAndFragment", "x?#f", true, kNo, kNo, kNo, 0, "x", "", "", "f"},
        ParseCase{"QueryDecodedRawKept", "s:p?a%20b/c?d", true, "s", kNo, kNo, 0, "p", "a b/c?d", "a%20b/c?d", kNo},
        ParseCase{"FragmentBrackets", "s:p#[x]/?%41", true, "s", kNo, kNo, 0, "p", kNo, kNo, "[x]/?A"},
        ParseCase{"PortNeedsDigit", "abc://h:/p", false}, ParseCase{"IpLiteralUnclosed", "abc://[::1/p", false},
        ParseCase{"RawSpace", "file:///a b", false}, ParseCase{"RelativeSpace", "a b", false},
        ParseCase{"HighByte", "file:///\xC3\xBC", false}, ParseCase{"IncompleteTriplet", "s:/a%2", false},
        ParseCase{"NonHexTriplet", "s:/a%zz", false}, ParseCase{"WindowsPath", "C:\\dir", false},
        ParseCase{"SchemeStartsWithDigit", "1a:b", false}, ParseCase{"BracketInQuery", "s:p?[", false},
        ParseCase{"DoubleSlashAfterRoot", "s:/a//b c", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UriTest, AbsentTextGivesNothing) {
    EXPECT_EQ(parse(nullptr), nullptr);
    // The null text is refused before even the record is requested.
    EXPECT_EQ(TestAlloc::calls(), 0u);
}

TEST_F(UriTest, FailedRecordAllocationGivesNothing) {
    // The argument is the zero-based number of the request that is to fail, here the first one,
    // which is for the record.
    TestAlloc::reset(0);
    EXPECT_EQ(parse("file:///x"), nullptr);
    EXPECT_EQ(TestAlloc::calls(), 1u);
    // Starts the count again. Without it the next request would be number 1 and would succeed.
    TestAlloc::reset(0);
    EXPECT_EQ(xmlCreateURI(TestAlloc::allocate, TestAlloc::release), nullptr);
}

// Failing each allocation of a full reference in turn: the record fails the
// parse, every later request leaves exactly its own member absent.
TEST_F(UriTest, FailedMemberAllocationLeavesThatMemberAbsent) {
    // Listed in the order in which the parser requests them. Request 0 is the record, so member i
    // belongs to request i + 1.
    const char* members[] = {"scheme", "userinfo", "host", "path", "query", "rawQuery", "fragment"};
    // Has no upper bound of its own: it ends at the first n that is beyond the last request, when
    // nothing fails any more.
    for (long n = 0;; ++n) {
        TestAlloc::reset(n);
        UriRecord* uri = parse("abc://u@h:8080/p?q=1#f");
        if (TestAlloc::failures() == 0) {
            ASSERT_NE(uri, nullptr);
            EXPECT_EQ(n, 8) << "record and seven members";
            release(uri);
            break;
        }
        if (n == 0) {
            EXPECT_EQ(uri, nullptr);
            continue;
        }
        ASSERT_NE(uri, nullptr) << "allocation #" << n;
        // Must keep the order of members, since both arrays are read with the same index. With n =
        // 3 only index 2, the host, may be null.
        const char* values[] = {uri->scheme, uri->userinfo, uri->host,    uri->path,
                                uri->query,  uri->rawQuery, uri->fragment};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(values[i] == nullptr, i == n - 1) << members[i] << " when allocation #" << n << " fails";
        // A host lost to the failure counts as no host stored.
        EXPECT_EQ(uri->port, n == 3 ? -1 : 8080);
        release(uri);
    }
}

TEST_F(UriTest, CleanReleasesTextButKeepsPortAndFlags) {
    UriRecord* uri = parse("s://u@h:7/p?q#f");
    ASSERT_NE(uri, nullptr);
    // A nonzero value, so that keeping the flags can be told from clearing them.
    uri->flags = 5;
    xmlCleanURI(uri, TestAlloc::release);
    EXPECT_EQ(TestAlloc::liveBlocks(), 1u) << "only the record";
    EXPECT_EQ(uri->scheme, nullptr);
    EXPECT_EQ(uri->userinfo, nullptr);
    EXPECT_EQ(uri->host, nullptr);
    EXPECT_EQ(uri->path, nullptr);
    EXPECT_EQ(uri->query, nullptr);
    EXPECT_EQ(uri->rawQuery, nullptr);
    EXPECT_EQ(uri->fragment, nullptr);
    EXPECT_EQ(uri->port, 7);
    EXPECT_EQ(uri->flags, 5u);
    // Cleaning and freeing both accept a null record and do nothing.
    xmlCleanURI(nullptr, TestAlloc::release);
    release(uri);
    xmlFreeURI(nullptr, TestAlloc::release);
}

// A second parse into the same record releases what the first stored.
TEST_F(UriTest, ReparseReleasesThePreviousMembers) {
    UriRecord* uri = parse("s://u@h/p?q#f");
    ASSERT_NE(uri, nullptr);
    // Works on the existing record instead of creating one, so the seven texts of the first parse
    // have to be released on the way.
    EXPECT_EQ(xmlParse3986URIReference(uri, "t:/x", TestAlloc::allocate, TestAlloc::release), 0);
    EXPECT_EQ(text(uri->scheme), "t");
    // Members that the new text lacks become null and do not keep a pointer to the released text.
    EXPECT_EQ(uri->host, nullptr);
    EXPECT_EQ(uri->query, nullptr);
    EXPECT_EQ(text(uri->path), "/x");
    // The record, the scheme and the path. Had the old texts been kept, seven more blocks would be
    // counted.
    EXPECT_EQ(TestAlloc::liveBlocks(), 3u);
    EXPECT_EQ(xmlParse3986URIReference(uri, "a b", TestAlloc::allocate, TestAlloc::release), 1);
    EXPECT_EQ(TestAlloc::liveBlocks(), 1u) << "a failed parse leaves the record cleared";
    release(uri);
}

// Calls the grammar rules one by one. A rule returns 0 on a match and a positive code on a
// mismatch; where a failed rule's cursor is checked, it is still at the start, so a caller can try
// another rule from the same place.
TEST_F(UriTest, RuleReturnCodesAndCursor) {
    // Runs a rule without a record, so it only scans, and reports how many characters the cursor
    // moved.
    auto rule = [](auto parser, const char* input, long* consumed) {
        const char* cursor = input;
        const int ret = parser(nullptr, &cursor, TestAlloc::allocate, TestAlloc::release);
        *consumed = cursor - input;
        return ret;
    };
    long consumed = 0;
    // A scheme has to start with a letter. This mismatch has the code 2, which xmlParse3986URI
    // hands on below, while a missing colon gives 1.
    EXPECT_EQ(rule(xmlParse3986Scheme, "1abc:", &consumed), 2);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(rule(xmlParse3986Scheme, "ab+1:x", &consumed), 0);
    // Stops on the colon, which is not part of the scheme.
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(rule(xmlParse3986URI, "1abc:x", &consumed), 2);
    EXPECT_EQ(rule(xmlParse3986URI, "abc", &consumed), 1);
    EXPECT_EQ(rule(xmlParse3986Port, "x", &consumed), 1);
    EXPECT_EQ(rule(xmlParse3986Port, "12/", &consumed), 0);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(rule(xmlParse3986Host, "[::1/p", &consumed), 1);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(rule(xmlParse3986Userinfo, "user", &consumed), 1) << "no @ follows";
    EXPECT_EQ(rule(xmlParse3986Userinfo, "u:p@h", &consumed), 0);
    EXPECT_EQ(consumed, 3) << "stops on the @";
    // A colon after the host demands a port, so the bad port fails the whole authority and even
    // the host that matched is given back.
    EXPECT_EQ(rule(xmlParse3986Authority, "h:x", &consumed), 1);
    EXPECT_EQ(consumed, 0);
    // The first segment of a rootless path may not be empty, and "/" cannot be part of a segment.
    EXPECT_EQ(rule(xmlParse3986PathRootless, "/a", &consumed), 1);
    EXPECT_EQ(rule(xmlParse3986PathNoScheme, "a:b", &consumed), 0);
    EXPECT_EQ(consumed, 1) << "segment-nz-nc stops before the colon";
    EXPECT_EQ(rule(xmlParse3986PathNoScheme, ":b", &consumed), 1);
    EXPECT_EQ(rule(xmlParse3986PathAbsolute, "a", &consumed), 1);
    EXPECT_EQ(rule(xmlParse3986PathAbsolute, "//a", &consumed), 0);
    EXPECT_EQ(consumed, 1) << "a lone / is a path; the next / starts no segment-nz";
    EXPECT_EQ(rule(xmlParse3986PathAbEmpty, "/a//b?", &consumed), 0);
    // This kind of path allows empty segments, so the double slash is taken and only the "?" ends
    // it.
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(rule(xmlParse3986Query, "a/?b#c", &consumed), 0);
    // "/" and "?" are ordinary characters inside a query; "#" ends it.
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(rule(xmlParse3986Fragment, "[a]#", &consumed), 0);
    // Square brackets are accepted in a fragment, although the table above has them rejected in a
    // query.
    EXPECT_EQ(consumed, 3);
    // Matching nothing is still a match here, so a 0 from this rule does not mean that the text
    // was used up.
    EXPECT_EQ(rule(xmlParse3986HierPart, " ", &consumed), 0) << "path-empty";
    EXPECT_EQ(consumed, 0);
    // The path rule stops after "a", and the text left over makes the reference as a whole fail.
    EXPECT_EQ(rule(xmlParse3986RelativeRef, "a b", &consumed), 1);

    const char* empty = "";
    const char* cursor = empty;
    // The second argument is a character that ends the segment, with 0 for none; the third says
    // whether an empty segment is a match.
    EXPECT_EQ(xmlParse3986Segment(&cursor, 0, 1), 0);
    EXPECT_EQ(xmlParse3986Segment(&cursor, 0, 0), 1);
    cursor = "a%41:b";
    // The triplet %41 is taken as one unit, and the forbidden colon then ends the segment.
    EXPECT_EQ(xmlParse3986Segment(&cursor, ':', 0), 0);
    EXPECT_STREQ(cursor, ":b");

    // An absent cursor, or a cursor on no text.
    const char* none = nullptr;
    EXPECT_EQ(xmlParse3986Scheme(nullptr, nullptr, TestAlloc::allocate, TestAlloc::release), -1);
    EXPECT_EQ(xmlParse3986Fragment(nullptr, &none, TestAlloc::allocate, TestAlloc::release), -1);
    EXPECT_EQ(xmlParse3986Segment(&none, 0, 1), -1);
    EXPECT_EQ(xmlParse3986URIReference(nullptr, nullptr, TestAlloc::allocate, TestAlloc::release), -1);
    // Scanning without a record allocates nothing.
    EXPECT_EQ(xmlParse3986URIReference(nullptr, "abc://u@h:1/p?q#f", TestAlloc::allocate, TestAlloc::release), 0);
    // The count has run since SetUp, so this holds for all the calls in this test.
    EXPECT_EQ(TestAlloc::calls(), 0u);
}

struct DecodeCase {
    const char* input;
    // The number of input bytes to read; zero or a negative value means the whole text.
    int length;
    const char* expected;
};

// A "%" without two hex digits within the length is copied as it stands. In "%%41" the first "%"
// is therefore kept and the second starts the triplet for "A"; "%41" cut to two bytes stays "%4".
TEST_F(UriTest, DecoderTakesOnlyCompleteTriplets) {
    const DecodeCase cases[] = {
        {"a%2Fb%zz%4", 0, "a/b%zz%4"},
        {"%41%4a%4A%c3%BC", 0, "AJJ\xC3\xBC"},
        {"%41BC", 3, "A"},
        {"%41", 2, "%4"},
        {"abc", -1, "abc"},
        {"", 0, ""},
        {"%%41", 0, "%A"},
        {"a%2", 0, "a%2"},
    };
    for (const DecodeCase& c : cases) {
        // Clears the list of requests, so that the check below sees only the one made for this
        // case.
        TestAlloc::reset();
        char* out = xmlURIUnescapeString(c.input, c.length, nullptr, TestAlloc::allocate, TestAlloc::release);
        ASSERT_NE(out, nullptr) << c.input;
        EXPECT_STREQ(out, c.expected) << c.input;
        // The block is sized by the input and not by the result, which can only be shorter:
        // "%41BC" with length 3 requests 4 bytes to hold "A".
        const size_t n = c.length > 0 ? static_cast<size_t>(c.length) : std::strlen(c.input);
        EXPECT_THAT(TestAlloc::requests(), ::testing::ElementsAre(std::make_pair(n + 1, size_t{1}))) << c.input;
        TestAlloc::release(out);
    }
    char buffer[8] = "xxxxxxx";
    TestAlloc::reset();
    // With a buffer from the caller the result is written there and the same pointer comes back,
    // without any allocation.
    EXPECT_EQ(xmlURIUnescapeString("%41b", 0, buffer, TestAlloc::allocate, TestAlloc::release), buffer);
    EXPECT_STREQ(buffer, "Ab");
    EXPECT_EQ(xmlURIUnescapeString(nullptr, 0, nullptr, TestAlloc::allocate, TestAlloc::release), nullptr);
    EXPECT_EQ(TestAlloc::calls(), 0u);
    TestAlloc::reset(0);
    EXPECT_EQ(xmlURIUnescapeString("abc", 0, nullptr, TestAlloc::allocate, TestAlloc::release), nullptr);
}

TEST_F(UriTest, StringHelpers) {
    char* copy = strndup_local("abcdef", 3, TestAlloc::allocate);
    EXPECT_STREQ(copy, "abc");
    TestAlloc::release(copy);
    TestAlloc::reset();
    copy = strndup_local("ab", 5, TestAlloc::allocate);
    EXPECT_STREQ(copy, "ab");
    // The block fits the text, 2 characters and a terminator, and not the larger limit of 5.
    EXPECT_THAT(TestAlloc::requests(), ::testing::ElementsAre(std::make_pair(size_t{3}, size_t{1})));
    TestAlloc::release(copy);
    TestAlloc::reset(0);
    EXPECT_EQ(strndup_local("ab", 2, TestAlloc::allocate), nullptr);

    char target[8];
    // Filling with 'x' shows exactly which bytes the copy wrote.
    std::memset(target, 'x', sizeof target);
    EXPECT_EQ(strncpy_local(target, "abc", 6), target);
    // Like strncpy it pads with zeros up to n: three letters, three zeros and two bytes left
    // alone. The explicit length keeps the zeros in the expected string.
    EXPECT_EQ(std::string(target, 8), std::string("abc\0\0\0xx", 8));
    std::memset(target, 'x', sizeof target);
    // A text of n or more characters fills all n bytes and leaves no room for a terminator. This
    // is why fileURI_to_filepath_URI writes the final zero itself.
    strncpy_local(target, "abcdefgh", 4);
    EXPECT_EQ(std::string(target, 8), "abcdxxxx") << "no terminator beyond n - 1";
    EXPECT_EQ(strncpy_local(nullptr, "abc", 3), nullptr);

    for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_EQ(is_hex(c), 1) << c;
    // Includes the direct neighbours of the three accepted ranges, such as "/" and ":" around the
    // digits, and bytes that are negative where char is signed.
    for (char c : std::string("gG/:@`~ \x80\xff")) EXPECT_EQ(is_hex(c), 0) << c;
    // Tested apart, because a std::string built from a literal ends at the first zero.
    EXPECT_EQ(is_hex('\0'), 0);
    EXPECT_EQ(str2hex('7') + str2hex('a') + str2hex('F'), 7 + 10 + 15);
    // The same result as for '0', so callers that must refuse bad digits need is_hex first.
    EXPECT_EQ(str2hex('g'), 0);
    // 12 * 16 + 3 = 195, returned as an int and so not turned negative.
    EXPECT_EQ(Local_strtol('C', '3'), 0xC3);
    EXPECT_EQ(Local_strtol('z', '1'), 1);
}

struct PathCase {
    const char* name;
    const char* location;
    int32_t status;  // 0, or any negative value
    // The expected content of the target, also when the conversion fails.
    const char* path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ResourcePath : public UriTest, public ::testing::WithParamInterface<PathCase> {};

// The target is exactly strlen(location) + 1 zero bytes, as resourcePath is,
// so the sanitizers catch any write past it.
TEST_P(ResourcePath, Converts) {
    const PathCase& c = GetParam();
    const size_t size = std::strlen(c.location) + 1;
    std::unique_ptr<char, decltype(&std::free)> target(static_cast<char*>(std::calloc(size, 1)), &std::free);
    const int32_t status = fileURI_to_filepath_URI(c.location, target.get(), TestAlloc::allocate, TestAlloc::release);
    if (c.status < 0) {
        EXPECT_LT(status, 0);
    } else {
        EXPECT_EQ(status, 0);
    }
    // Also checked after a failure: "x y%41" is decoded in place to "x yA" before the missing
    // prefix is noticed.
    EXPECT_STREQ(target.get(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcePath,
    ::testing::Values(PathCase{"FileThreeSlashes", "file:///tmp/fmu/resources", 0, "/tmp/fmu/resources"},
                      PathCase{"TrailingSlash", "file:///tmp/fmu/resources/", 0, "/tmp/fmu/resources/"},
                      PathCase{"FileLocalhost", "file://localhost/tmp/x", 0, "/tmp/x"},
                      PathCase{"FileOneSlash", "file:/tmp/x", 0, "/tmp/x"},
                      PathCase{"FileFourSlashes", "file:////tmp/x", 0, "/tmp/x"},
                      PathCase{"WindowsDrive", "file:///C:/a%20b", 0, "/C:/a b"},
                      PathCase{"NonAscii", "file:///a%C3%BC", 0, "/a\xC3\xBC"},
                      PathCase{"OtherScheme", "abc://host/p", 0, "/p"},
                      PathCase{"RootlessTakenWhole", "file:x/y", 0, "x/y"},
                      PathCase{"PlainPath", "/tmp/dir", 0, "/tmp/dir"}, PathCase{"Root", "file:///", 0, "/"},
                      PathCase{"NoPathLeavesTarget", "file://", 0, ""}, PathCase{"Empty", "", 0, ""},
                      PathCase{"PlainRouteSpace", "file:///a b", 0, "/a b"},
                      PathCase{"PlainRouteLocalhost", "file://localhost/a b", 0, "/a b"},
                      PathCase{"PlainRouteHostKept", "file://host/a b", 0, "/host/a b"},
                      PathCase{"PlainRouteOneSlash", "file:/a b", 0, "/a b"},
                      PathCase{"PlainRouteDecodes", "file:///a b%C3%BC", 0, "/a b\xC3\xBC"},
                      PathCase{"PlainRoutePercentAtEnd", "file:///a b%", 0, "/a b%"},
                      PathCase{"PlainRouteShortTriplet", "file:///a b%4", 0, "/a b%4"},
                      PathCase{"PlainRouteNonHexIsZero", "file:///a b%zzc", 0, "/a b"},
                      PathCase{"WindowsPath", "C:\\dir", -1, "C:\\dir"}, PathCase{"NoFilePrefix", "x y%41", -1, "x yA"},
                      PathCase{"PrefixCaseSensitive", "FILE:///a b", -1, "FILE:///a b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding never reads past the terminator, whatever is left after a "%":
// the texts sit in blocks of their exact size.
TEST_F(UriTest, PlainRouteStopsAtTheTerminator) {
    // In "%a" the second digit would be the terminator, so both characters are copied. The two
    // texts without a file prefix are refused, but the target still holds the decoded text, so
    // only that is compared.
    const std::pair<const char*, const char*> cases[] = {
        {"%", "%"}, {"%a", "%a"}, {"file:///%", "/%"}, {"file:///%a", "/%a"}};
    for (const auto& [location, expected] : cases) {
        const size_t size = std::strlen(location) + 1;
        // One byte more would hide a read past the end from the sanitizers.
        std::unique_ptr<char[]> exact(new char[size]);
        std::memcpy(exact.get(), location, size);
        std::unique_ptr<char[]> target(new char[size]);
        fileURI_to_filepath(exact.get(), target.get());
        EXPECT_STREQ(target.get(), expected) << location;
    }
}

// The resource-directory part on its own: the test's callbacks and a logger
// that records every message as "<status> <text>", with the test as context.
class InstantiateSlice : public UriTest {
protected:
    void SetUp() override {
        UriTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "fmu-slice-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Resolves symbolic links, because the path is later compared with current_path(), which
        // reports the resolved form.
        scratch = std::filesystem::canonical(pattern).string();
    }
    void TearDown() override {
        // Goes first, since a test may have left the process inside the scratch directory that is
        // about to be removed.
        EXPECT_EQ(chdir(processStart.c_str()), 0);
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
        // Has to come before the base TearDown, which expects no live blocks.
        TestAlloc::release(resourcePath);
        UriTest::TearDown();
    }
    // A static function, as the logger is a plain function pointer; the fixture is reached through
    // the context. For a message without "%s" text is null, and snprintf ignores the extra
    // argument.
    static void record(void* context, fmi2Status status, const char* format, const char* text) {
        char line[1024];
        snprintf(line, sizeof line, format, text);
        static_cast<InstantiateSlice*>(context)->lines.push_back(std::to_string(status) + " " + line);
    }
    // Takes a plain function pointer, so the lambdas in the tests cannot capture and use static
    // variables instead.
    int run(const char* location, int (*instantiate)(void*)) {
        return instantiateInResourceDirectory(location, &callbacks, record, this, &resourcePath, instantiate);
    }

public:
    // Public because a test body is in a derived class and its lambda reads resourcePath through
    // an InstantiateSlice pointer, which protected access would not allow. The directory is noted
    // at construction, before any test changes it.
    const std::string processStart = std::filesystem::current_path().string();
    std::string scratch;
    fmi2CallbackFunctions callbacks = makeCallbacks(nullptr);
    std::vector<std::string> lines;
    // Set by the call under test, also when it fails after allocating, and owned by the fixture
    // from then on.
    char* resourcePath = nullptr;
};

TEST_F(InstantiateSlice, MissingBinariesDirectoryIsAWarning) {
    static InstantiateSlice* self;
    self = this;
    const int result = run("file:///nonexistent-fmu/resources", [](void* context) {
        // The path is in place when the model runs, and the context is the caller's.
        EXPECT_EQ(context, self);
        EXPECT_STREQ(self->resourcePath, "/nonexistent-fmu/resources");
        // Differs from 0 and from the -1 for an early error, so it can only have come from the
        // model.
        return 7;
    });
    EXPECT_EQ(result, 7) << "the model's result is passed on";
    EXPECT_STREQ(resourcePath, "/nonexistent-fmu/resources");
    EXPECT_THAT(lines, ElementsAre("0 fmi2Instantiate: fmuResourceLocation1:(file:///nonexistent-fmu/resources)",
                                   "1 fmi2Instantiate: Unable to change to the unzipped directory "
                                   "(/nonexistent-fmu/resources/../binaries/linux64)."));
}

TEST_F(InstantiateSlice, UnreadableDirectoryIsNotChanged) {
    const std::string gone = scratch + "/gone";
    std::filesystem::create_directories(gone);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // The process stays in a directory that no longer exists, which makes reading the current
    // directory fail.
    std::filesystem::remove(gone);
    // A null location is treated as an empty one, so the path is "" and the model is still
    // instantiated.
    EXPECT_EQ(run(nullptr, [](void*) { return 0; }), 0);
    EXPECT_STREQ(resourcePath, "");
    EXPECT_THAT(lines, ElementsAre("0 fmi2Instantiate: fmuResourceLocation1:()",
                                   "1 fmi2Instantiate: Unable to get the current directory."));
    char buffer[64];
    // Without a saved directory there would be no way back, so no change is attempted at all.
    EXPECT_EQ(getcwd(buffer, sizeof buffer), nullptr) << "still in the removed directory";
}

TEST_F(InstantiateSlice, FailedReturnIsAWarning) {
    // The host's directory disappears while the model is instantiated.
    static std::string hostDirectory;
    hostDirectory = scratch + "/host";
    std::filesystem::create_directories(hostDirectory);
    // The resources directory has to exist, because the path goes through it:
    // resources/../binaries/linux64.
    std::filesystem::create_directories(scratch + "/fmu/resources");
    std::filesystem::create_directories(scratch + "/fmu/binaries/linux64");
    ASSERT_EQ(chdir(hostDirectory.c_str()), 0);
    // scratch starts with "/", so the two slashes here become the three of a file URI without a
    // host.
    const std::string location = "file://" + scratch + "/fmu/resources";
    // The model runs inside the binaries directory, so the host's directory can be removed. The 0
    // also confirms the removal, and the failed return does not alter the result.
    EXPECT_EQ(run(location.c_str(), [](void*) { return std::filesystem::remove(hostDirectory) ? 0 : 1; }), 0);
    EXPECT_THAT(lines, ElementsAre("0 fmi2Instantiate: fmuResourceLocation1:(" + location + ")",
                                   "1 fmi2Instantiate: Unable to change back the the current directory."));
    // The process remains where the model ran; TearDown brings it back.
    EXPECT_EQ(std::filesystem::current_path().string(), scratch + "/fmu/binaries/linux64");
}

TEST_F(InstantiateSlice, RefusedLocationAndFailedAllocationsAreErrors) {
    EXPECT_EQ(run("C:\\dir", [](void*) { return 0; }), -1);
    // The refused location still left an allocated path behind. It must go before the next run
    // overwrites the pointer.
    TestAlloc::release(resourcePath);
    resourcePath = nullptr;
    // Makes the request for the path itself fail, the first one of the run.
    TestAlloc::reset(0);
    EXPECT_EQ(run("file:///x", [](void*) { return 0; }), -1);
    EXPECT_EQ(resourcePath, nullptr);
    // The second run adds only one line, because the path is allocated before the location is
    // logged.
    EXPECT_THAT(lines, ElementsAre("0 fmi2Instantiate: fmuResourceLocation1:(C:\\dir)",
                                   "3 fmi2Instantiate: fmuResourceLocation(C:\\dir) is not a valid URI.",
                                   "3 fmi2Instantiate: Unable to allocate memory"));
}

}  // namespace
