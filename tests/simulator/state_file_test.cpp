// State files hold exactly the bytes they are given, and every way of not
// having them is an error that names the file.
#include "simulator/files/state_file.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& e) {
        return e.what();
    }
    return "no failure";
}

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
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));  // NULs and high bytes, past one read
    writeStateFile(path, bytes);
    EXPECT_EQ(readStateFile(path), bytes);
    EXPECT_EQ(readFile(path), std::string(bytes.begin(), bytes.end()));

    // Replacing a checkpoint keeps its permissions and leaves nothing beside it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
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
    EXPECT_EQ(failureOf([&] { readStateFile(dir.path() + "/empty.bin"); }),
              "the state file " + dir.path() + "/empty.bin is empty");
    EXPECT_EQ(failureOf([&] { readStateFile(dir.path()); }),
              "cannot read the state file " + dir.path() + ": Is a directory");
    const std::string nowhere = dir.path() + "/no/such/dir/state.bin";
    EXPECT_EQ(failureOf([&] { writeStateFile(nowhere, {'x'}); }),
              "cannot write the state file " + nowhere + ": No such file or directory");
    EXPECT_THAT(failureOf([&] { writeStateFile(dir.path(), {'x'}); }), HasSubstr(dir.path()));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"empty.bin"});
}

}  // namespace

namespace {

// A system's checkpoint keeps every value of every type exactly, and a file
// cut anywhere is refused, never read short.
TEST(StateFile, ASystemsCheckpointKeepsEveryValueExactly) {
    SystemState state;
    state.system = "Root";
    state.time = 0.1;
    state.components = {{"a", "{guid}", {'\0', '\xff', 'x'}}, {"sub.b", "", {}}};
    SystemState::Value real{"a.y", VariableType::Float64, {}};
    real.values.floats = {-0.0, 1e-310, std::numeric_limits<double>::quiet_NaN()};
    SystemState::Value integer{"a.n", VariableType::Int64, {}};
    integer.values.integers = {INT64_MIN, -1};
    SystemState::Value count{"a.c", VariableType::UInt64, {}};
    count.values.unsignedIntegers = {UINT64_MAX};
    SystemState::Value flag{"a.f", VariableType::Boolean, {}};
    flag.values.booleans = {1, 0};
    SystemState::Value text{"sub.b.s", VariableType::String, {}};
    text.values.strings = {"", std::string("a\0b", 3)};
    SystemState::Value bytes{"sub.b.bin", VariableType::Binary, {}};
    bytes.values.binaries = {"\x01\x02"};
    state.values = {real, integer, count, flag, text, bytes};

    const std::vector<char> encoded = encodeSystemState(state);
    const SystemState back = decodeSystemState(encoded, "s");
    EXPECT_EQ(encodeSystemState(back), encoded);
    EXPECT_EQ(back.system, "Root");
    EXPECT_EQ(back.time, 0.1);
    ASSERT_EQ(back.components.size(), 2u);
    EXPECT_EQ(back.components[0].state, state.components[0].state);
    EXPECT_EQ(back.components[1].name, "sub.b");
    ASSERT_EQ(back.values.size(), 6u);
    EXPECT_TRUE(std::signbit(back.values[0].values.floats[0]));
    EXPECT_EQ(back.values[0].values.floats[1], 1e-310);
    EXPECT_TRUE(std::isnan(back.values[0].values.floats[2]));
    EXPECT_EQ(back.values[1].values.integers, integer.values.integers);
    EXPECT_EQ(back.values[2].values.unsignedIntegers, count.values.unsignedIntegers);
    EXPECT_EQ(back.values[3].values.booleans, flag.values.booleans);
    EXPECT_EQ(back.values[4].values.strings, text.values.strings);
    EXPECT_EQ(back.values[5].values.binaries, bytes.values.binaries);

    for (size_t size = 0; size < encoded.size(); ++size) {
        const std::vector<char> cut(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THAT(failureOf([&] { decodeSystemState(cut, "s"); }), HasSubstr("the state file s ")) << size;
    }
    std::vector<char> longer = encoded;
    longer.push_back('\0');
    EXPECT_THAT(failureOf([&] { decodeSystemState(longer, "s"); }), HasSubstr("is not a whole system state"));
}

}  // namespace
