// The cross-check layout of the result files, and the file URI of the resources.
#include "simulator/files/results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/file_uri.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/simulation.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The newline that ends the text gives no empty last element, so a CSV text yields its header plus
// one element per row.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each value in the shortest text that reads back as the same double, among
// them values that %.16g does not give back (0.1 + 0.2, 1/3, the largest
// subnormal) and the extremes of the range.
struct ExactCase {
    // Serves as the time and as the columns of a row, so each number is written and read back in
    // every position.
    double value;
    const char* text;
};
// In increasing order, as times must be.
const ExactCase kExactCases[] = {
    {-0.0, "-0"},
    {0.0, "0"},
    {5e-324, "5e-324"},
    {2.225073858507201e-308, "2.225073858507201e-308"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
    {2.5e-7, "2.5e-07"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1.0 / 3.0, "0.3333333333333333"},
    {2.0 / 3.0, "0.6666666666666666"},
    {20.0, "20"},
    {123456789012345678.0, "123456789012345680"},
    {1e21, "1e+21"},
    {1e300, "1e+300"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
};

Results exactCases() {
    Results results;
    results.names = {"y", "say \"hi\""};
    // A row starts with the time, which has no entry in names: two names go with three numbers.
    // The last column is negated to cover the other sign of every case.
    for (const ExactCase& c : kExactCases) results.rows.push_back({c.value, c.value, -c.value});
    return results;
}

// Comparing with == would not do: it takes -0.0 and 0.0 as equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Results, CsvHoldsTheShortestTextThatReadsBackAsTheSameDouble) {
    const std::string csv = formatCsv(exactCases());
    // A quote inside a name is doubled and the name is quoted as a whole, so say "hi" becomes "say
    // ""hi""".
    std::string expected = "\"time\",\"y\",\"say \"\"hi\"\"\"\n";
    for (const ExactCase& c : kExactCases) {
        // The text of the negated value: "-0" loses its sign and becomes "0", "20" gains one and
        // becomes "-20".
        const std::string negated = c.text[0] == '-' ? c.text + 1 : "-" + std::string(c.text);
        expected += std::string(c.text) + "," + c.text + "," + negated + "\n";
    }
    EXPECT_EQ(csv, expected);

    // The readers of input and reference files give back every bit, the sign of zero included.
    const InputTable table = InputTable::parse(csv, "results.csv");
    ASSERT_EQ(table.rows(), std::size(kExactCases));
    for (size_t row = 0; row < table.rows(); ++row) {
        const double value = kExactCases[row].value;
        EXPECT_TRUE(sameBits(table.time(row), value)) << kExactCases[row].text;
        // Column 0 is the first one after the time; the time has its own accessor.
        EXPECT_TRUE(sameBits(table.value(row, 0), value)) << kExactCases[row].text;
        EXPECT_TRUE(sameBits(table.value(row, 1), -value)) << kExactCases[row].text;
    }
}

// writeNumber and writeFloat32 write what std::to_chars writes, byte for byte,
// over a corpus of every exponent (powers of ten and their neighbours), the
// subnormals, the integers where the fixed form stops being exact (2^53, 2^24),
// the times of an output grid and random bit patterns.
TEST(Results, NumbersAreWrittenAsToCharsWritesThem) {
    // Picks the writer by the size of the type. Both writers return the end of the text, which has
    // no terminating NUL, so the strings are built from the two pointers. The result is returned
    // as well, so that the callers can count failures.
    const auto same = [](auto value) {
        char ours[kNumberTextSize], theirs[kNumberTextSize];
        char* end = nullptr;
        if constexpr (sizeof value == sizeof(float))
            end = writeFloat32(ours, value);
        else
            end = writeNumber(ours, value);
        const std::string expected(theirs, std::to_chars(theirs, theirs + sizeof theirs, value).ptr);
        EXPECT_EQ(std::string(ours, end), expected);
        return std::string(ours, end) == expected;
    };
    // Checks both signs as a double and again narrowed to float. It stops at the first mismatch,
    // so a value adds at most one to the count.
    const auto both = [&](double value) {
        return same(value) && same(-value) && same(static_cast<float>(value)) && same(-static_cast<float>(value));
    };
    size_t failures = 0;
    // The range goes past that of double at both ends, so the products also reach zero and
    // infinity.
    for (int exponent = -330; exponent <= 310; ++exponent)
        for (const double mantissa : {1.0, 1.5, 2.5, 9.999999999999998, 1.2345678901234567}) {
            // Walks away from the product in both directions, one representable double at a time;
            // the first step checks the product itself, in both variables.
            double up = mantissa * std::pow(10.0, exponent), down = up;
            for (int step = 0; step < 4; ++step, up = std::nextafter(up, INFINITY), down = std::nextafter(down, 0.0))
                failures += !both(up) + !both(down);
        }
    // Small integers taken as bit patterns are the smallest subnormals: 1 is 5e-324 as a double,
    // and the same bits give the smallest float.
    for (uint64_t bits = 1; bits < 20000; ++bits) {
        double subnormal;
        std::memcpy(&subnormal, &bits, sizeof subnormal);
        float small;
        const uint32_t bits32 = static_cast<uint32_t>(bits);
        std::memcpy(&small, &bits32, sizeof small);
        failures += !same(subnormal) + !same(small);
    }
    // From half of each edge to four times it in steps of about a quarter, which gives some ten
    // values around the edge. The nextafter makes them uneven, while floor adds the whole numbers.
    for (const double edge : {9007199254740992.0, 16777216.0, 1e5, 1e15, 1e16, 1e17, 1e21, 1e22, 1e23})
        for (double value = edge / 2; value < edge * 4; value = std::nextafter(value * 1.25, INFINITY))
            failures += !both(value) + !both(std::floor(value)) + !both(std::floor(value) + 10);
    for (int k = 0; k <= 20000; ++k) failures += !both(k * 1e-5) + !both(20 + k * 1e-5 * 10 / 3) + !both(k);
    // The fixed seed gives the same patterns in each run, so a failure can be repeated.
    std::mt19937_64 random(20250710);
    for (int i = 0; i < 300000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        float value32;
        // Drops the low 11 bits and keeps the next 32 as a float's pattern. The patterns carry
        // their own sign bit, so same() is enough here.
        const uint32_t bits32 = static_cast<uint32_t>(bits >> 11);
        std::memcpy(&value32, &bits32, sizeof value32);
        failures += !same(value) + !same(value32);
    }
    for (const double special : {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), 5e-324, 0.1, 0.30000000000000004,
                                 1.7976931348623157e308, 2.2250738585072014e-308})
        failures += !both(special);
    EXPECT_EQ(failures, 0u);
}

// The recorder writes what formatCsv gives, across the blocks it writes in;
// its baseline setting writes %.16g, as earlier versions did.
TEST(Results, TheRecorderWritesTheSameTextAndItsBaselineWritesSixteenDigits) {
    const TempDir dir("results-test-");
    Results many = exactCases();
    // Time starts again at 0 after the largest double, so the recorder has to accept rows whose
    // times go back.
    for (int i = 0; i < 5000; ++i) many.rows.push_back({i * 0.1, 1.0 / (i + 3), -i / 7.0});
    // The ASSERT inside leaves only this lambda, not the test. finish() comes before the file is
    // read, and rows() counts the data rows without the header.
    const auto record = [&](const std::string& path, bool printfRows) {
        ResultRecorder recorder(many.names, path, {.printfRows = printfRows});
        for (const std::vector<double>& row : many.rows) ASSERT_TRUE(recorder.record(row));
        recorder.finish();
        EXPECT_EQ(recorder.rows(), many.rows.size());
    };
    record(dir.path() + "/exact.csv", false);
    EXPECT_EQ(readFile(dir.path() + "/exact.csv"), formatCsv(many));

    record(dir.path() + "/baseline.csv", true);
    const std::vector<std::string> baseline = lines(readFile(dir.path() + "/baseline.csv"));
    ASSERT_EQ(baseline.size(), many.rows.size() + 1);
    EXPECT_EQ(baseline[7], "0.3,0.3,-0.3");  // 0.1 + 0.2 at 16 digits
    EXPECT_EQ(baseline[8], "0.3333333333333333,0.3333333333333333,-0.3333333333333333");
}

// The plain header names the columns as they are, quoting only a name that
// would not read back otherwise; the rows and what reads them do not change.
TEST(Results, APlainHeaderQuotesOnlyWhatNeedsIt) {
    const TempDir dir("results-test-");
    Results results = exactCases();
    results.names = {"y", "der(x)", "a,b", "say \"hi\"", "two words"};
    // The rows have three numbers, but five names need six with the time; the added columns are
    // filled with 1.5.
    for (std::vector<double>& row : results.rows) row.resize(results.names.size() + 1, 1.5);
    const std::string path = dir.path() + "/plain.csv";
    {
        // The inner block ends the recorder's life before the file is read back.
        ResultRecorder recorder(results.names, path, {.header = HeaderStyle::Plain});
        for (const std::vector<double>& row : results.rows) ASSERT_TRUE(recorder.record(row));
        recorder.finish();
    }
    const std::string text = readFile(path);
    const std::string quoted = formatCsv(results);
    const std::string header = "time,y,der(x),\"a,b\",\"say \"\"hi\"\"\",\"two words\"\n";
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), header);
    // Both texts are compared from the first newline on, so only the headers may differ.
    EXPECT_EQ(text.substr(text.find('\n')), quoted.substr(quoted.find('\n')));
    EXPECT_THAT(InputTable::parse(text, "plain.csv").names(),
                ElementsAre("y", "der(x)", "a,b", "say \"hi\"", "two words"));
}

TEST(Results, OptFileListsTheExperiment) {
    // The order is start, stop, step and relative tolerance. The exponent has at least two digits,
    // as in the CSV files: 1e-06.
    EXPECT_EQ(formatOpt({0.0, 10.0, 0.1, 1e-6}), "StartTime, 0\nStopTime, 10\nStepSize, 0.1\nRelTol, 1e-06\n");
}

TEST(Results, InputTableIsWrittenUnderItsOwnNames) {
    // The time column is called "t" here but is written as "time"; only the other columns keep
    // their names.
    const InputTable table = InputTable::parse("t,u\n0,1\n0.5,2.25\n", "in.csv");
    EXPECT_EQ(formatCsv(tableAsResults(table)), "\"time\",\"u\"\n0,1\n0.5,2.25\n");
}

TEST(Results, UnwritableFileIsNamed) {
    try {
        // The folder does not exist, so opening fails, and the message must carry both the path
        // and the system's reason.
        writeTextFile("/nonexistent-dir/out.csv", "x");
        FAIL() << "written";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot write /nonexistent-dir/out.csv: No such file or directory"));
    }
}

struct UriCase {
    const char* name;
    const char* path;
    const char* uri;
};

class FileUri : public ::testing::TestWithParam<UriCase> {};

// Letters, digits, "-", ".", "_", "~" and the slashes stay as they are; the other bytes in the
// cases become % and two upper-case hex digits. This goes byte by byte, so the two bytes C3 A4 of
// one UTF-8 character give %C3%A4.
TEST_P(FileUri, EncodesEveryReservedByte) { EXPECT_EQ(fileUriFromPath(GetParam().path), GetParam().uri); }

INSTANTIATE_TEST_SUITE_P(Cases, FileUri,
                         ::testing::Values(UriCase{"Unreserved", "/tmp/fmu-Ab3_.~/resources",
                                                   "file:///tmp/fmu-Ab3_.~/resources"},
                                           UriCase{"Space", "/a b/c", "file:///a%20b/c"},
                                           UriCase{"Delimiters", "/100%/#1?x=y&z", "file:///100%25/%231%3Fx%3Dy%26z"},
                                           UriCase{"NonAscii", "/\xC3\xA4/\x7F:;@", "file:///%C3%A4/%7F%3A%3B%40"},
                                           UriCase{"Root", "/", "file:///"}),
                         [](const ::testing::TestParamInfo<UriCase>& info) { return std::string(info.param.name); });

TEST(FileUri, RefusesARelativePath) { EXPECT_THROW(fileUriFromPath("tmp/resources"), Failure); }

}  // namespace
