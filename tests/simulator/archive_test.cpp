// Unpacking: the entries land under the target directory and nowhere else.
#include "simulator/files/archive.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "fixtures.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads size bytes at offset at as a little-endian number, last byte first: E8 03 gives 0x03E8, or
// 1000. A size above 4 would shift the upper bytes out of the result, and a read past the end
// throws from bytes.at. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the bits already gathered.
uint32_t little(const std::string& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A zip whose entries may repeat a name exactly, which libzip does not write:
// each repeat goes in under a stand-in of the same length, and then gets its
// name in its central directory record and its local header.
void writeZipWithRepeats(const std::string& path, std::vector<ZipEntry> entries) {
    std::set<std::string> names;
    for (const ZipEntry& entry : entries) names.insert(entry.name);
    std::map<size_t, std::string> renamed;  // index -> name
    std::set<std::string> seen;
    size_t counter = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (seen.insert(entries[i].name).second) continue;
        std::string standIn;
        do {
            standIn = entries[i].name;
            for (size_t n = counter++, at = 0; at < standIn.size(); n /= 26, ++at) standIn[at] = char('A' + n % 26);
        } while (names.count(standIn) != 0);
        names.insert(standIn);
        renamed[i] = entries[i].name;
        entries[i].name = standIn;
    }
    writeZip(path, entries);
    std::string bytes = readFile(path);
    // Signature of the end of central directory record. The search runs from the back because that
    // record closes the file, while the same four bytes could also turn up in an entry's data.
    const size_t end = bytes.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    // Offset 16 of the end record holds where the central directory starts. From there the loop
    // steps from record to record, relying on the records being in the order of entries, since
    // renamed is keyed by that index.
    size_t record = little(bytes, end + 16, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(bytes.compare(record, 4, "PK\x01\x02"), 0);
        const size_t nameLength = little(bytes, record + 28, 2);
        // Offset 42 of a central directory record points to the entry's local header, which holds
        // a second copy of the name.
        const size_t local = little(bytes, record + 42, 4);
        if (const auto name = renamed.find(i); name != renamed.end()) {
            ASSERT_EQ(nameLength, name->second.size());
            // The name follows the 46 fixed bytes of the central record and the 30 of the local
            // header. Equal lengths keep every stored offset right, and the CRC-32 covers the
            // contents only, so nothing else needs patching.
            bytes.replace(record + 46, nameLength, name->second);
            bytes.replace(local + 30, nameLength, name->second);
        }
        // A record is 46 fixed bytes, then name, extra field and comment, whose lengths stand at
        // 28, 30 and 32. With the name a.txt and neither of the others, the next record is 51
        // bytes on.
        record += 46 + nameLength + little(bytes, record + 30, 2) + little(bytes, record + 32, 2);
    }
    writeFile(path, bytes);
}

// Unpacks with the warnings caught; what they said.
std::string unpackWithWarnings(const std::string& archive, const std::string& target, const UnpackLimits& limits) {
    FILE* warnings = std::tmpfile();
    std::string text;
    try {
        unpackArchive(archive, target, limits, warnings);
    } catch (...) {
        // The stream is closed before the exception goes on to the test, and whatever was written
        // to it is dropped.
        std::fclose(warnings);
        throw;
    }
    // A stream that was written to must be repositioned before it is read, and the text starts at
    // its beginning.
    std::rewind(warnings);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, warnings)) > 0) text.append(buffer, n);
    std::fclose(warnings);
    return text;
}

// Declared ahead because the parameterized test below calls it before its definition.
bool isEmptyDirectory(const std::string& path);

TEST(Archive, UnpacksNestedEntriesAndDirectories) {
    TempDir dir("archive-test-");
    // The explicit length of 3 is needed because the contents start with a zero byte, which would
    // end a plain literal at once. The entry ./dot/x must land at dot/x, without its leading dot.
    writeZip(dir.path() + "/a.zip",
             {{"top.txt", "one"}, {"deep/er/file.bin", std::string("\0\1\2", 3)}, {"empty/", ""}, {"./dot/x", "x"}});
    TempDir target("archive-target-");
    unpackArchive(dir.path() + "/a.zip", target.path());
    EXPECT_EQ(readFile(target.path() + "/top.txt"), "one");
    EXPECT_EQ(readFile(target.path() + "/deep/er/file.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(fileExists(target.path() + "/empty"));
    EXPECT_EQ(readFile(target.path() + "/dot/x"), "x");
}

TEST(Archive, TempDirGoesWithEverythingInIt) {
    std::string path;
    {
        // The inner scope ends the life of dir, so the check after it sees what the destructor
        // left. The ASSERT before that shows the nested file did exist.
        TempDir dir("archive-test-");
        path = dir.path();
        writeZip(path + "/a.zip", {{"d/e/f.txt", "x"}});
        unpackArchive(path + "/a.zip", path);
        ASSERT_TRUE(fileExists(path + "/d/e/f.txt"));
    }
    EXPECT_FALSE(fileExists(path));
}

struct BadArchive {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<ZipEntry> entries;
    // Only a part of the failure's text, so a case can leave out the archive's temporary path.
    const char* message;
    bool writesFirst = false;  // refused only when writing meets the fault
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would show its
// parameter as raw bytes.
void PrintTo(const BadArchive& b, std::ostream* os) { *os << b.name; }

class ArchiveRefused : public ::testing::TestWithParam<BadArchive> {};

TEST_P(ArchiveRefused, AndWritesNothingOutside) {
    TempDir dir("archive-test-");
    writeZipWithRepeats(dir.path() + "/a.zip", GetParam().entries);
    // The target lies one level inside the temporary directory, so ../evil and a/../../evil would
    // both come out as evil beside a.zip, where the check below looks and the cleanup reaches.
    const std::string target = dir.path() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    try {
        unpackArchive(dir.path() + "/a.zip", target);
        // FAIL returns from the test and throws nothing, so the handler below does not take it for
        // a refusal.
        FAIL() << "unpacked";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
    EXPECT_FALSE(fileExists(dir.path() + "/evil"));
    EXPECT_FALSE(fileExists("/tmp/evil-archive-test"));
    // Other cases must be refused before the first write, even where a good entry such as safe.txt
    // comes first. In FileWhereADirectoryGoes the file a is written before a/b needs a directory
    // of that name, so the target need not be empty.
    if (!GetParam().writesFirst) {
        EXPECT_TRUE(isEmptyDirectory(target));
    }
}

// Entries count as the same when they lead to the same path, so a.txt and ./a.txt collide, and the
// message uses the spelling of the later one. In SameOnceOtherLater the second a matches and
// passes, and the third entry is still compared and refused. The lambda at the end names the tests
// after their cases instead of by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRefused,
    ::testing::Values(BadArchive{"ParentDirectory", {{"../evil", "x"}}, "unsafe entry name: ../evil"},
                      BadArchive{"ParentInside", {{"a/../../evil", "x"}}, "unsafe entry name: a/../../evil"},
                      BadArchive{
                          "Absolute", {{"/tmp/evil-archive-test", "x"}}, "unsafe entry name: /tmp/evil-archive-test"},
                      BadArchive{"Backslash", {{"..\\evil", "x"}}, "unsafe entry name"},
                      BadArchive{"Symlink", {{"link", "/etc/passwd", true}}, "entry link is a symbolic link"},
                      BadArchive{"AfterASafeEntry", {{"safe.txt", "x"}, {"../evil", "x"}}, "unsafe entry name"},
                      BadArchive{"Duplicate", {{"a.txt", "1"}, {"./a.txt", "2"}}, "entry ./a.txt appears twice"},
                      // Two descriptions or two libraries leave the FMU ambiguous.
                      BadArchive{"TwoModelDescriptions",
                                 {{"modelDescription.xml", "<a/>"}, {"extra/x", ""}, {"modelDescription.xml", "<bb/>"}},
                                 "entry modelDescription.xml appears twice, with different contents"},
                      // The same size and CRC-32, other bytes: only the bytes tell them apart.
                      BadArchive{"SameSizeAndCrc",
                                 {{"binaries/x.so", "plumless"}, {"binaries/x.so", "buckeroo"}},
                                 "entry binaries/x.so appears twice, with different contents"},
                      BadArchive{"SameOnceOtherLater",
                                 {{"a", "1"}, {"a", "1"}, {"./a", "2"}},
                                 "entry ./a appears twice, with different contents"},
                      BadArchive{"FileWhereADirectoryGoes", {{"a", "1"}, {"a/b", "2"}}, "a file is in the way", true}),
    [](const ::testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.name); });

bool isEmptyDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    // A directory that cannot be opened counts as not empty, so a missing target fails the
    // expectation.
    if (dir == nullptr) return false;
    size_t entries = 0;
    while (::readdir(dir) != nullptr) ++entries;
    ::closedir(dir);
    return entries == 2;  // "." and ".."
}

TEST(Archive, RefusesArchivesBeyondItsLimitsBeforeWritingAnything) {
    TempDir dir("archive-test-");
    struct Case {
        std::vector<ZipEntry> entries;
        UnpackLimits limits;
        const char* message;
    };
    const std::string zeros(8 << 20, '\0');  // deflates to a few kB
    // The limits are bytes, then entries. Three files of 400000 bytes make 1200000, over 1000000
    // although two would fit, so the sum counts. Repeats are held to the same two numbers on their
    // own: three times a is one file written and two repeats, over the limit of 1, and with 600
    // bytes each the repeats make 1200, over 1000.
    const Case cases[] = {
        {{{"bomb.bin", zeros}}, {1 << 20, 10}, "a.zip would unpack to more than the limit of 1048576 bytes"},
        {{{"a", std::string(400000, 'a')}, {"b", std::string(400000, 'b')}, {"c", std::string(400000, 'c')}},
         {1000000, 10},
         "more than the limit of 1000000 bytes (--max-unpacked-size)"},
        {{{"1", ""}, {"2", ""}, {"3", ""}}, {1000, 2}, "a.zip has 3 entries, more than the limit of 2"},
        // Repeats are not written, but each is read to compare it: their own bound.
        {{{"a", "x"}, {"a", "x"}, {"a", "x"}}, {1000, 1}, "a.zip repeats more entries than it can compare"},
        {{{"a", std::string(600, 'a')}, {"a", std::string(600, 'a')}, {"a", std::string(600, 'a')}},
         {1000, 10},
         "repeats more entries"},
    };
    for (const Case& c : cases) {
        writeZipWithRepeats(dir.path() + "/a.zip", c.entries);
        // A new target for each case, so that files left by one cannot spoil the emptiness check
        // of the next.
        TempDir target("archive-target-");
        try {
            unpackArchive(dir.path() + "/a.zip", target.path(), c.limits);
            // ADD_FAILURE lets the remaining cases run, where FAIL would end the test.
            ADD_FAILURE() << c.message << ": unpacked";
        } catch (const Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_TRUE(isEmptyDirectory(target.path())) << c.message;
    }
    // Exactly the limits still unpack.
    writeZip(dir.path() + "/a.zip", {{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}});
    TempDir target("archive-target-");
    // 600 + 400 bytes in 2 entries meet both limits exactly, so only going above them is refused.
    unpackArchive(dir.path() + "/a.zip", target.path(), {1000, 2});
    EXPECT_EQ(readFile(target.path() + "/b"), std::string(400, 'b'));
}

// Real tools write zips that hold a folder twice, with the same bytes: each
// file is unpacked once, the limits count what is written, and one warning
// names the first repeated file and how many are repeated (folders aside).
TEST(Archive, TakesRepeatsWithTheSameBytesOnceWithOneWarning) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        UnpackLimits limits;  // exactly what is written
        const char* warning;
    };
    const std::string large(70000, 'r');  // beyond one read of the comparison
    // In the first case 5 + 1 + 1 bytes make 7, and two files, two folders and the description
    // make 5 entries: folders count towards the limit, repeats do not. In the last case e comes
    // three times but is reported as 1 file, because the warning counts files and not extra
    // copies.
    const Case cases[] = {
        {"a folder packed twice",
         {{"modelDescription.xml", "<md/>"},
          {"extra/", ""},
          {"extra/a/", ""},
          {"extra/a/m.xml", "M"},
          {"extra/b.csv", "C"},
          {"extra/", ""},
          {"extra/a/", ""},
          {"extra/a/m.xml", "M"},
          {"extra/b.csv", "C"}},
         {7, 5},
         "repeats 2 files with the same bytes (the first: extra/a/m.xml); each is unpacked once\n"},
        {"a file twice by two names",
         {{"a.bin", large}, {"./a.bin", large}},
         {70000, 1},
         "repeats 1 file with the same bytes (the first: a.bin); each is unpacked once\n"},
        {"an empty file thrice", {{"e", ""}, {"e", ""}, {"f", "1"}, {"e", ""}}, {1, 2}, "repeats 1 file"},
    };
    for (const Case& c : cases) {
        TempDir dir("archive-test-");
        writeZipWithRepeats(dir.path() + "/a.zip", c.entries);
        TempDir target("archive-target-");
        const std::string warnings = unpackWithWarnings(dir.path() + "/a.zip", target.path(), c.limits);
        // rfind with position 0 can match only at the very start, which makes it a test for the
        // prefix.
        EXPECT_EQ(warnings.rfind("warning: " + dir.path() + "/a.zip repeats ", 0), 0u) << c.what << ": " << warnings;
        EXPECT_THAT(warnings, HasSubstr(c.warning)) << c.what;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << c.what;
        for (const ZipEntry& entry : c.entries) {
            // A folder has no contents to read back. Repeated files are all checked, and a.bin and
            // ./a.bin read the same file.
            if (entry.name.back() != '/') {
                EXPECT_EQ(readFile(target.path() + "/" + entry.name), entry.content) << c.what;
            }
        }
    }
    // Without repeats, no warning.
    TempDir dir("archive-test-");
    writeZip(dir.path() + "/a.zip", {{"a", "1"}, {"b/", ""}});
    TempDir target("archive-target-");
    EXPECT_EQ(unpackWithWarnings(dir.path() + "/a.zip", target.path(), {}), "");
}

// The simulator runs an FMU whose entries all appear twice, and refuses by
// name one whose model description appears twice with other text, before
// anything is loaded.
TEST(Archive, TheSimulatorRunsRepeatsAndRefusesAmbiguousOnes) {
    TempDir dir("archive-test-");
    std::vector<ZipEntry> twice = simpleThermalEntries();
    // Taken before the loop, as twice grows with each push_back and a test against its size would
    // never end.
    const size_t count = twice.size();
    for (size_t i = 0; i < count; ++i) twice.push_back(twice[i]);
    writeZipWithRepeats(dir.path() + "/twice.fmu", twice);
    const ProgramResult run = runProgram({SIMULATOR, dir.path() + "/twice.fmu", "--stop-time", "10", "--start-value",
                                          "u", "2", "--output-file", dir.path() + "/out.csv"},
                                         dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("final: t = 10 s, y = 40 degC"));
    // Compared whole, so the warning must be all that the program writes to its error output. The
    // number equals all entries, which holds only while simpleThermalEntries lists no folders.
    EXPECT_EQ(run.err, "warning: " + dir.path() + "/twice.fmu repeats " + std::to_string(count) +
                           " files with the same bytes (the first: modelDescription.xml); each is unpacked once\n");

    std::vector<ZipEntry> ambiguous = simpleThermalEntries();
    // Relies on the model description being entry 0. The added XML comment changes the bytes but
    // not the model, and that is enough for a refusal.
    ambiguous.push_back(simpleThermalEntries({{"<ModelExchange", "<!-- another --><ModelExchange"}})[0]);
    writeZipWithRepeats(dir.path() + "/ambiguous.fmu", ambiguous);
    const ProgramResult refused = runProgram({SIMULATOR, dir.path() + "/ambiguous.fmu"}, dir.path());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_THAT(refused.err, HasSubstr("ambiguous.fmu: entry modelDescription.xml appears twice, with different "
                                       "contents"));
    EXPECT_THAT(refused.err, Not(HasSubstr("warning")));
}

TEST(Archive, StopsAnEntryThatHoldsMoreThanItDeclares) {
    TempDir dir("archive-test-");
    writeZip(dir.path() + "/a.zip", {{"big.bin", std::string(1 << 20, '\0')}});
    std::string bytes = readFile(dir.path() + "/a.zip");
    const std::string declared("\xE8\x03\x00\x00", 4);  // 1000
    // The only entry's local header starts at byte 0 and has the uncompressed size at offset 22;
    // the central directory record has it at 24. Both are patched to agree, while the data still
    // inflates to 1048576 bytes.
    bytes.replace(22, 4, declared);
    bytes.replace(bytes.find("PK\x01\x02") + 24, 4, declared);
    writeFile(dir.path() + "/a.zip", bytes);
    TempDir target("archive-target-");
    try {
        unpackArchive(dir.path() + "/a.zip", target.path());
        FAIL() << "unpacked";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("a.zip: entry big.bin holds more than the 1000 bytes it declares"));
    }
    struct stat info;
    // The sizes look right until the data is inflated, so big.bin is already there when the
    // failure comes. It must not have grown past the declared size.
    ASSERT_EQ(::stat((target.path() + "/big.bin").c_str(), &info), 0);
    EXPECT_LE(info.st_size, 1000);
}

TEST(Archive, RefusesWhatIsNoZip) {
    TempDir dir("archive-test-");
    writeFile(dir.path() + "/text.fmu", "this is no archive\n");
    // Each kind of wrong path has its own message: a file that is no zip, a path that does not
    // exist, with the system's error text, and a directory.
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {dir.path() + "/text.fmu", "text.fmu is not a zip archive"},
             {dir.path() + "/missing.fmu", "missing.fmu: No such file or directory"},
             {dir.path(), "is a directory, not an FMU"}}) {
        try {
            unpackArchive(path, dir.path());
            ADD_FAILURE() << path << " unpacked";
        } catch (const Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

}  // namespace
