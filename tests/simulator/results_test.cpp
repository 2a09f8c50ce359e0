// The cross-check layout of the result files, and the file URI of the resources.
#include "results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failure.h"
#include "file_uri.h"
#include "simulation.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Results, CsvHasAQuotedHeaderAndSixteenDigits) {
    Results results;
    results.names = {"y", "say \"hi\""};
    results.rows = {{0.0, 20.0, -0.5}, {0.1, 1.0 / 3.0, 1e-300}, {1e21, 2.5e-7, 123456789012345678.0}};
    EXPECT_EQ(formatCsv(results),
              "\"time\",\"y\",\"say \"\"hi\"\"\"\n"
              "0,20,-0.5\n"
              "0.1,0.3333333333333333,1e-300\n"
              "1e+21,2.5e-07,1.234567890123457e+17\n");
}

TEST(Results, OptFileListsTheExperiment) {
    EXPECT_EQ(formatOpt({0.0, 10.0, 0.1, 1e-6}), "StartTime, 0\nStopTime, 10\nStepSize, 0.1\nRelTol, 1e-06\n");
}

TEST(Results, InputTableIsWrittenUnderItsOwnNames) {
    const InputTable table = InputTable::parse("t,u\n0,1\n0.5,2.25\n", "in.csv");
    EXPECT_EQ(formatCsv(tableAsResults(table)), "\"time\",\"u\"\n0,1\n0.5,2.25\n");
}

TEST(Results, UnwritableFileIsNamed) {
    try {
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
