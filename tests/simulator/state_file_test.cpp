// State files hold exactly the bytes they are given, and every way of not
// having them is an error that names the file.
#include "simulator/files/state_file.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// Returns the message for an exact comparison. A call that succeeds gives "no failure", which then
// shows up as a mismatch; exceptions other than Failure pass through.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& e) {
        return e.what();
    }
    return "no failure";
}

// Leaves out every name that starts with a dot, not only "." and "..". The order is whatever
// readdir gives, so the tests compare folders with a single entry.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* entry = ::readdir(d))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(d);
    return names;
}

TEST(StateFile, HoldsTheBytesExactly) {
    TempDir dir("state-test-");
    const std::string path = dir.path() + "/state.bin";
    std::vector<char> bytes;
    // 7 and 256 have no common factor, so all 256 byte values occur.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));  // NULs and high bytes, past one read
    writeStateFile(path, bytes);
    EXPECT_EQ(readStateFile(path), bytes);
    EXPECT_EQ(readFile(path), std::string(bytes.begin(), bytes.end()));

    // Replacing a checkpoint keeps its permissions and leaves nothing beside it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Three bytes replace 70000, so a leftover tail of the old content would show in the next
    // check.
    writeStateFile(path, {'a', '\0', 'b'});
    EXPECT_EQ(readStateFile(path), (std::vector<char>{'a', '\0', 'b'}));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state.bin"});
}

TEST(StateFile, ErrorsNameTheFile) {
    TempDir dir("state-test-");
    const std::string missing = dir.path() + "/missing.bin";
    EXPECT_EQ(failureOf([&] { readStateFile(missing); }),
              "cannot read the state file " + missing + ": No such file or directory");
    writeFile(dir.path() + "/empty.bin", "");
    // An empty file can be read without an error, so it needs a message of its own.
    EXPECT_EQ(failureOf([&] { readStateFile(dir.path() + "/empty.bin"); }),
              "the state file " + dir.path() + "/empty.bin is empty");
    EXPECT_EQ(failureOf([&] { readStateFile(dir.path()); }),
              "cannot read the state file " + dir.path() + ": Is a directory");
    const std::string nowhere = dir.path() + "/no/such/dir/state.bin";
    EXPECT_EQ(failureOf([&] { writeStateFile(nowhere, {'x'}); }),
              "cannot write the state file " + nowhere + ": No such file or directory");
    // The target is a folder; only its name is required in the message, not the exact reason.
    EXPECT_THAT(failureOf([&] { writeStateFile(dir.path(), {'x'}); }), HasSubstr(dir.path()));
    // The two failed writes must leave nothing behind, so only the file made above is listed.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"empty.bin"});
}

}  // namespace
