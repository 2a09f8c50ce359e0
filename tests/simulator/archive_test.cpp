// Unpacking: the entries land under the target directory and nowhere else.
#include "simulator/files/archive.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

TEST(Archive, UnpacksNestedEntriesAndDirectories) {
    TempDir dir("archive-test-");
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
        TempDir dir("archive-test-");
        path = dir.path();
        writeZip(path + "/a.zip", {{"d/e/f.txt", "x"}});
        unpackArchive(path + "/a.zip", path);
        ASSERT_TRUE(fileExists(path + "/d/e/f.txt"));
    }
    EXPECT_FALSE(fileExists(path));
}

struct BadArchive {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* message;
};

void PrintTo(const BadArchive& b, std::ostream* os) { *os << b.name; }

class ArchiveRefused : public ::testing::TestWithParam<BadArchive> {};

TEST_P(ArchiveRefused, AndWritesNothingOutside) {
    TempDir dir("archive-test-");
    writeZip(dir.path() + "/a.zip", GetParam().entries);
    const std::string target = dir.path() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    try {
        unpackArchive(dir.path() + "/a.zip", target);
        FAIL() << "unpacked";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
    EXPECT_FALSE(fileExists(dir.path() + "/evil"));
    EXPECT_FALSE(fileExists("/tmp/evil-archive-test"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRefused,
    ::testing::Values(BadArchive{"ParentDirectory", {{"../evil", "x"}}, "unsafe entry name: ../evil"},
                      BadArchive{"ParentInside", {{"a/../../evil", "x"}}, "unsafe entry name: a/../../evil"},
                      BadArchive{
                          "Absolute", {{"/tmp/evil-archive-test", "x"}}, "unsafe entry name: /tmp/evil-archive-test"},
                      BadArchive{"Backslash", {{"..\\evil", "x"}}, "unsafe entry name"},
                      BadArchive{"Symlink", {{"link", "/etc/passwd", true}}, "entry link is a symbolic link"},
                      BadArchive{"Duplicate", {{"a.txt", "1"}, {"./a.txt", "2"}}, "entry ./a.txt appears twice"},
                      BadArchive{"FileWhereADirectoryGoes", {{"a", "1"}, {"a/b", "2"}}, "a file is in the way"}),
    [](const ::testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.name); });

bool isEmptyDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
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
    const Case cases[] = {
        {{{"bomb.bin", zeros}}, {1 << 20, 10}, "a.zip would unpack to more than the limit of 1048576 bytes"},
        {{{"a", std::string(400000, 'a')}, {"b", std::string(400000, 'b')}, {"c", std::string(400000, 'c')}},
         {1000000, 10},
         "more than the limit of 1000000 bytes (--max-unpacked-size)"},
        {{{"1", ""}, {"2", ""}, {"3", ""}}, {1000, 2}, "a.zip has 3 entries, more than the limit of 2"},
    };
    for (const Case& c : cases) {
        writeZip(dir.path() + "/a.zip", c.entries);
        TempDir target("archive-target-");
        try {
            unpackArchive(dir.path() + "/a.zip", target.path(), c.limits);
            ADD_FAILURE() << c.message << ": unpacked";
        } catch (const Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_TRUE(isEmptyDirectory(target.path())) << c.message;
    }
    // Exactly the limits still unpack.
    writeZip(dir.path() + "/a.zip", {{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}});
    TempDir target("archive-target-");
    unpackArchive(dir.path() + "/a.zip", target.path(), {1000, 2});
    EXPECT_EQ(readFile(target.path() + "/b"), std::string(400, 'b'));
}

TEST(Archive, StopsAnEntryThatHoldsMoreThanItDeclares) {
    TempDir dir("archive-test-");
    writeZip(dir.path() + "/a.zip", {{"big.bin", std::string(1 << 20, '\0')}});
    std::string bytes = readFile(dir.path() + "/a.zip");
    const std::string declared("\xE8\x03\x00\x00", 4);  // 1000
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
    ASSERT_EQ(::stat((target.path() + "/big.bin").c_str(), &info), 0);
    EXPECT_LE(info.st_size, 1000);
}

TEST(Archive, RefusesWhatIsNoZip) {
    TempDir dir("archive-test-");
    writeFile(dir.path() + "/text.fmu", "this is no archive\n");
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
