// Results as MATLAB v4 files in the layout of Modelica tools: the writer and
// the reader, the results of runs decoded by scipy through dataInfo against
// their CSV bit for bit, and --compare reading such a file.
#include "simulator/files/mat_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/compare.h"
#include "simulator/model/failure.h"
#include "simulator/run/simulation.h"

namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Comparing bytes tells -0.0 from 0.0, which == would take as equal. Two NaNs count as the same
// whatever their payload, since == on them is false and their bits may differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// A directory is iterated in no specified order, so the names are sorted to let ElementsAre
// compare them. Only the last component of each path is kept.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the writer and the reader ----

// Doubles that a shortened text or a float would change, the extremes, and the non-finite.
const double kValues[] = {-0.0,
                          5e-324,
                          2.2250738585072014e-308,
                          0.1 + 0.2,
                          1.0 / 3.0,
                          static_cast<double>(0.1f),
                          9007199254740993.0,
                          1.7976931348623157e308,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};

TEST(MatFile, HoldsEveryDoubleExactlyAndTakesItsNameOnlyWhenComplete) {
    const TempDir dir("mat-test-");
    const std::string path = dir.path() + "/r.mat";
    // One row per point, each holding time, y, p and z. The reader gives one vector per variable
    // instead, so the check at the end swaps the indices.
    std::vector<std::vector<double>> points;
    {
        MatWriter writer(path, {{"y", "out [K]", false}, {"p", "a parameter", true}, {"z", "", false}}, "Time in [s]");
        for (size_t i = 0; i < std::size(kValues); ++i) {
            // p stays at 4.25 in each row because it is declared with true, as a value that does
            // not vary. z takes the negated values, so each extreme is also written with the other
            // sign.
            points.push_back({0.5 * static_cast<double>(i), kValues[i], 4.25, -kValues[i]});
            // append receives a bare pointer and no length, so the row must hold the time followed
            // by one value per declared variable, here four doubles.
            writer.append(points.back().data());
            // Until it is complete the file is PATH.partial-PID alone.
            ASSERT_THAT(filesIn(dir.path()), ElementsAre("r.mat.partial-" + std::to_string(::getpid())));
        }
        writer.finish();
    }
    ASSERT_THAT(filesIn(dir.path()), ElementsAre("r.mat"));
    const MatResults read = parseMatResults(readFile(path), path);
    EXPECT_THAT(read.names, ElementsAre("time", "y", "p", "z"));
    ASSERT_EQ(read.values.size(), 4u);
    for (size_t variable = 0; variable < 4; ++variable) {
        // This holds for p as well: a variable that does not vary is still read back with one
        // value for each point. It is an ASSERT because the loop below indexes by point.
        ASSERT_EQ(read.values[variable].size(), points.size());
        for (size_t point = 0; point < points.size(); ++point)
            EXPECT_TRUE(sameBits(read.values[variable][point], points[point][variable]))
                << read.names[variable] << " at point " << point << ": " << read.values[variable][point];
    }
}

TEST(MatFile, AWriterNotFinishedLeavesNoFileAndOneOfNoPointsIsStillAFile) {
    const TempDir dir("mat-test-");
    const std::string path = dir.path() + "/r.mat";
    {
        // The inner block ends the writer's life without finish, so its destructor has to remove
        // the partial file before the directory is listed.
        MatWriter writer(path, {{"y", "", false}}, "");
        const double point[] = {0, 1};
        writer.append(point);
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
    {
        MatWriter writer(path, {{"y", "", false}, {"p", "", true}}, "");
        // finish without a single append must still give a file that the reader accepts, with its
        // names but with no points.
        writer.finish();
    }
    const MatResults read = parseMatResults(readFile(path), path);
    EXPECT_THAT(read.names, ElementsAre("time", "y", "p"));
    // p is declared as not varying and yet has no value here: with no points there is nothing to
    // repeat it for.
    for (const std::vector<double>& values : read.values) EXPECT_TRUE(values.empty());
}

// The last index runs fastest and indices start at 1, so {2, 3} gives all of row 1 before m[2,1].
// An extent of 0 makes the product 0 and leaves no names.
TEST(MatFile, ArrayElementsAreNamedRowMajor) {
    EXPECT_THAT(elementNames("v", {3}), ElementsAre("v[1]", "v[2]", "v[3]"));
    EXPECT_THAT(elementNames("m", {2, 3}), ElementsAre("m[1,1]", "m[1,2]", "m[1,3]", "m[2,1]", "m[2,2]", "m[2,3]"));
    EXPECT_THAT(elementNames("c", {1, 2, 2}), ElementsAre("c[1,1,1]", "c[1,1,2]", "c[1,2,1]", "c[1,2,2]"));
    EXPECT_TRUE(elementNames("e", {2, 0}).empty());
}

// A MAT v4 file put together matrix by matrix, little-endian.
class MatBytes {
public:
    // Writes the v4 header of five int32 fields: type, rows, columns, 0 for no imaginary part, and
    // the name's length with its closing NUL. The data follow as given, with no check against rows
    // x columns, so that cases below can declare shapes of their own choosing. Returns *this for
    // chaining.
    MatBytes& matrix(int32_t type, int32_t rows, int32_t columns, const std::string& name, const std::string& data) {
        for (int32_t field : {type, rows, columns, 0, static_cast<int32_t>(name.size() + 1)}) put(field);
        bytes_ += name;
        bytes_ += '\0';
        bytes_ += data;
        return *this;
    }
    // Texts as the columns of a text matrix (type 51).
    MatBytes& text(const std::string& name, const std::vector<std::string>& texts, bool transposed = true) {
        size_t longest = 0;
        for (const std::string& t : texts) longest = std::max(longest, t.size());
        std::string data;
        if (transposed) {
            for (const std::string& t : texts) data += t + std::string(longest - t.size(), '\0');
        } else {
            // The outer loop runs over character positions and the inner one over texts, which
            // writes the first character of each text before the second of any.
            for (size_t column = 0; column < longest; ++column)
                for (const std::string& t : texts) data += column < t.size() ? t[column] : ' ';
        }
        // A transposed matrix has as many rows as the longest text and as many columns as there
        // are texts; the other form swaps the two.
        const auto n = static_cast<int32_t>(texts.size()), m = static_cast<int32_t>(longest);
        return matrix(51, transposed ? m : n, transposed ? n : m, name, data);
    }
    // Aclass has one text per row, hence the false: with the defaults it is 4 x 11, the width of
    // "Atrajectory". The version and the layout are parameters so that the refusals can vary one
    // at a time.
    MatBytes& aclass(const std::string& version = "1.1", const std::string& layout = "binTrans") {
        return text("Aclass", {"Atrajectory", version, "", layout}, false);
    }
    // Numbers column by column: doubles (type 0), floats (10) or int32 (20).
    MatBytes& numbers(int32_t type, const std::string& name, int32_t rows, int32_t columns,
                      const std::vector<double>& values) {
        std::string data;
        for (double v : values) {
            if (type == 0) data.append(reinterpret_cast<const char*>(&v), 8);
            if (type == 10) {
                const auto f = static_cast<float>(v);
                data.append(reinterpret_cast<const char*>(&f), 4);
            }
            if (type == 20) {
                const auto i = static_cast<int32_t>(v);
                data.append(reinterpret_cast<const char*>(&i), 4);
            }
        }
        return matrix(type, rows, columns, name, data);
    }
    const std::string& bytes() const { return bytes_; }

private:
    // Copies the int in the byte order of the host, so the bytes are little-endian on a
    // little-endian machine.
    void put(int32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), 4); }
    std::string bytes_;
};

// Results as other tools write them: time in data_2 (0, 1, 0, -1); y with
// OpenModelica's 0 as the fourth field; minusY an alias of y's row, negated;
// k in data_1; data_2 in single precision; a matrix the reader does not know.
MatBytes otherToolsResults() {
    MatBytes mat;
    mat.aclass()
        .text("name", {"Time", "y", "minusY", "k"})
        .text("description", {"Time in [s]", "", "", ""})
        .numbers(20, "dataInfo", 4, 4, {0, 1, 0, -1, 2, 2, 0, 0, 2, -2, 0, 0, 1, 2, 0, 0})
        .numbers(0, "data_1", 2, 2, {0, 7.5, 2, 7.5})
        .numbers(10, "data_2", 2, 3, {0, 0.5, 1, 0.25, 2, -1.5})
        .numbers(0, "extra", 1, 1, {42});
    return mat;
}

// data_2 is stored by point as (0, 0.5), (1, 0.25), (2, -1.5), so row 1 is the time 0, 1, 2 and
// row 2 is y. These numbers are exact in single precision, which allows comparing them without a
// tolerance.
TEST(MatFile, ReadsTheLayoutOfModelicaToolsThroughDataInfo) {
    const MatResults read = parseMatResults(otherToolsResults().bytes(), "ref.mat");
    EXPECT_THAT(read.names, ElementsAre("Time", "y", "minusY", "k"));
    EXPECT_THAT(read.values[0], ElementsAre(0, 1, 2));
    EXPECT_THAT(read.values[1], ElementsAre(0.5, 0.25, -1.5));
    EXPECT_THAT(read.values[2], ElementsAre(-0.5, -0.25, 1.5));
    EXPECT_THAT(read.values[3], ElementsAre(7.5, 7.5, 7.5));
}

// name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores. why is a part of the expected message, not all of it.
struct Refusal {
    const char* name;
    std::string bytes;
    const char* why;
};
// GoogleTest finds this overload by the argument's namespace and prints the case's name in place
// of its raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::vector<Refusal> refusals() {
    // Builds a file of the two variables time and y in which only dataInfo and data_2 vary. data2
    // lists the points one after another, each as its row 1 and then its row 2, so it needs 2 x
    // points numbers.
    const auto withInfo = [](const std::vector<double>& info, int32_t points, const std::vector<double>& data2) {
        MatBytes mat;
        mat.aclass()
            .text("name", {"time", "y"})
            .numbers(20, "dataInfo", 4, 2, info)
            .numbers(0, "data_1", 1, 2, {0, 1})
            .numbers(0, "data_2", 2, points, data2);
        return mat.bytes();
    };
    const std::string valid = otherToolsResults().bytes();
    std::string bigEndian = valid;
    // The first field was 51, the type of the Aclass text matrix. The bytes e8 03 00 00 make it
    // 1000, whose thousands digit declares big-endian data in MAT v4. The rest of the file is
    // unchanged.
    bigEndian[0] = static_cast<char>(0xe8), bigEndian[1] = 0x03;  // type 1000
    MatBytes noDataInfo;
    noDataInfo.aclass().text("name", {"time"}).numbers(0, "data_1", 1, 2, {0, 1}).numbers(0, "data_2", 1, 1, {0});
    MatBytes notAclass;
    notAclass.numbers(0, "x", 1, 1, {1});
    // Type 50 has one byte per element, so dataInfo takes 2 MiB, and its bytes of 1 name row 1 of
    // data_1 for each variable. Spread over the 4096 points of data_2 that would be 2^20 x 2^12 =
    // 2^32 doubles, or 32 GiB, from a file of about 2 MiB. The reader must refuse before it
    // allocates them.
    MatBytes huge;  // a million names all pointing at one row, of many points
    huge.aclass()
        .matrix(51, 0, 1 << 20, "name", "")
        .matrix(50, 2, 1 << 20, "dataInfo", std::string(2 << 20, '\1'))
        .numbers(0, "data_1", 1, 2, {0, 0})
        .matrix(50, 1, 1 << 12, "data_2", std::string(1 << 12, '\0'));
    // Truncated drops 38 bytes: the whole matrix extra takes 20 + 6 + 8 = 34, and 4 more are the
    // last float of data_2. Messages count points from 1: TimeDecreases has the times 1 and 0.5,
    // so it is refused at point 2. RowBeyondData and NoSuchMatrix each change one number in y's
    // column of dataInfo.
    return {
        {"Empty", "", "an empty file"},
        {"Version5", "MATLAB 5.0 MAT-file, Platform: x" + std::string(100, ' '),
         "version 5 or later, which is not read"},
        {"NotResults", notAclass.bytes(), "the first matrix is 'x', not an Aclass"},
        {"OldVersion", MatBytes().aclass("1.0").bytes(), "the version '1.0', not 1.1"},
        {"NormalLayout", MatBytes().aclass("1.1", "binNormal").bytes(), "the layout 'binNormal', which is not read"},
        {"BigEndian", bigEndian, "another byte order"},
        {"Truncated", valid.substr(0, valid.size() - 38), "the file ends inside the matrix 'data_2' (2 x 3)"},
        {"NoDataInfo", noDataInfo.bytes(), "there is no matrix dataInfo"},
        {"RowBeyondData", withInfo({0, 1, 0, -1, 2, 3, 0, -1}, 1, {0, 1}), "names row 3 of data_2, which has 2 rows"},
        {"NoSuchMatrix", withInfo({0, 1, 0, -1, 3, 1, 0, -1}, 1, {0, 1}), "names the matrix 3"},
        {"TimeDecreases", withInfo({0, 1, 0, -1, 2, 2, 0, -1}, 2, {1, 0, 0.5, 0}), "the time decreases at point 2"},
        {"TimeNotFinite", withInfo({0, 1, 0, -1, 2, 2, 0, -1}, 1, {NAN, 0}), "the time of point 1 is not finite"},
        {"AliasesBeyondTheFile", huge.bytes(), "more values than the file's size can hold"},
    };
}

// TEST_P needs a fixture class that carries the parameter type; this one adds nothing else.
class MatFileRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(MatFileRefuses, WithAMessageNamingTheFile) {
    try {
        parseMatResults(GetParam().bytes, "ref.mat");
        // Reached only if the reader accepted the bytes. An exception of another type than Failure
        // is not caught here, and GoogleTest reports it as a failure of the case.
        FAIL() << "read";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), AllOf(StartsWith("ref.mat: "), HasSubstr(GetParam().why)));
    }
}

// The lambda replaces the default numeric suffix, so a failing case shows as .../Truncated instead
// of .../6.
INSTANTIATE_TEST_SUITE_P(Cases, MatFileRefuses, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(MatFile, AsCsvJoinsTheElementsOfTheArraysTheModelKeepsAsText) {
    MatResults mat;
    mat.names = {"time", "m[1,1]", "m[1,2]", "m[2,1]", "m[2,2]", "i", "big", "x", "s[1]"};
    // Neither power is a value of the 64-bit type it tops: the largest int64 is 2^63 - 1 and the
    // largest uint64 is 2^64 - 1. As doubles those two integers round up to exactly these powers.
    const double two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
    mat.values = {{0, 1}, {-0.0, 0.1}, {1, 2}, {1e300, 3}, {4, 5}, {-two63, two63}, {two64, 0.5}, {0.5, -0.0}, {7, 8}};
    // m, i and big are kept as text; s[1] is a scalar of its own name in an FMI 2.0 model.
    const InputTable::TextColumns text = [](const std::string& name) {
        return name == "m" || name == "i" || name == "big";
    };
    // m's four columns become one cell at the place of the first, joined by spaces in row-major
    // order. 2^63 and 2^64 come out one lower, as the largest int64 and uint64, while -2^63 is
    // itself an int64 and stays. The sign of -0 is kept in text and in number cells, and 0.5 in an
    // integer column is passed on as it is.
    EXPECT_EQ(matResultsAsCsv(mat, text, "ref.mat"),
              "\"time\",\"m\",\"i\",\"big\",\"x\",\"s[1]\"\n"
              "0,\"-0 1 1e+300 4\",\"-9223372036854775808\",\"18446744073709551615\",0.5,7\n"
              "1,\"0.1 2 3 5\",\"9223372036854775807\",\"0.5\",-0,8\n");

    // The values stay and only the names change to column-major order. From m[1,1] to m[2,1] the
    // index still moves forward, so the refusal comes at m[1,2], which steps back from row 2 to
    // row 1.
    mat.names = {"time", "m[1,1]", "m[2,1]", "m[1,2]", "m[2,2]", "i", "big", "x", "s[1]"};
    try {
        matResultsAsCsv(mat, text, "ref.mat");
        FAIL() << "column-major elements taken";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("ref.mat: m[1,2] does not follow m's element before it in row-major order"));
    }
}

// ---- runs of the simulator ----

class MatResultsOfRuns : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each gets a directory of its own and
    // equal file names do not meet.
    MatResultsOfRuns() : dir_("mat-run-test-") {}

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    // args is taken by value, so putting the simulator's path in front leaves the caller's list as
    // it was.
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), SIMULATOR);
        return runProgram(args, dir_.path());
    }

    // testTypes3 with vectorOut a 1 x 3 matrix, and its model description.
    std::string types3(ModelDescription* model = nullptr) {
        const std::vector<std::pair<std::string, std::string>> edits = {
            {"initial=\"calculated\">\n      <Dimension start=\"3\"/>",
             "initial=\"calculated\">\n      <Dimension start=\"1\"/><Dimension start=\"3\"/>"}};
        const std::string fmu = testFmu(dir_.path(), "testTypes3", TEST_TYPES3_SO, edits);
        if (model != nullptr) {
            std::string text = readFile(std::string(TEST_FMUS_DIR) + "/testTypes3.xml");
            // Makes the same edit as the one handed to testFmu, so that model and FMU agree on the
            // dimensions. If the XML no longer held the searched text, find would give npos and
            // replace would throw std::out_of_range.
            text.replace(text.find(edits[0].first), edits[0].first.size(), edits[0].second);
            *model = parseModelDescription(text, "testTypes3.xml");
        }
        return fmu;
    }

    // matrix starts at -1, which is none of the matrices the tests expect. Looking up an absent
    // name with operator[] creates such an entry, and the comparison of matrix then fails.
    struct Decoded {
        std::string description;
        int matrix = -1;
        std::vector<double> values;
    };
    // The .mat file decoded by scipy through dataInfo, by name; the reason when it cannot be.
    std::string decode(const std::string& mat, std::map<std::string, Decoded>& out, std::vector<std::string>& order) {
        const std::string python = PYTHON3;
        if (python.empty() || python.find("NOTFOUND") != std::string::npos)
            return "python3 not found (Debian package python3)";
        const ProgramResult r = runProgram({python, DECODE_MAT, mat}, dir_.path());
        // Exit code 77 means that the script cannot do its work here, and its output is the
        // reason. Any other code but 0 is a failure of the test, not a reason to skip.
        if (r.exitCode == 77) return r.out;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // A line is the name, the description, the matrix number and the values, separated by
            // three tabs; the values are separated by spaces.
            const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
            Decoded& d = out[line.substr(0, a)];
            order.push_back(line.substr(0, a));
            d.description = line.substr(a + 1, b - a - 1);
            d.matrix = std::stoi(line.substr(b + 1, c - b - 1));
            std::istringstream values(line.substr(c + 1));
            // strtod also reads hexadecimal floats, inf and nan, which >> into a double does not
            // do reliably. A hexadecimal float is read without any decimal rounding.
            for (std::string hex; values >> hex;) d.values.push_back(std::strtod(hex.c_str(), nullptr));
        }
        return "";
    }

private:
    TempDir dir_;
};

// Each CSV value as the double the .mat file must hold: a Float32 read as a
// float, a 64-bit integer in its digits, rounded once to a double.
double csvValue(VariableType type, const std::string& word) {
    const char* end = word.data() + word.size();
    if (type == VariableType::Int64) {
        int64_t value = 0;
        std::from_chars(word.data(), end, value);
        return static_cast<double>(value);
    }
    if (type == VariableType::UInt64) {
        uint64_t value = 0;
        std::from_chars(word.data(), end, value);
        return static_cast<double>(value);
    }
    if (type == VariableType::Float32) return std::strtof(word.c_str(), nullptr);
    return std::strtod(word.c_str(), nullptr);
}

struct RunCase {
    const char* name;
    bool types3;  // testTypes3, else simpleThermal's FMI 2.0 archive
    // The arguments without the FMU and without --output-file, both of which the test adds itself.
    std::vector<std::string> args;
    std::vector<std::string> fixed;     // the recorded variables of data_1
    std::vector<std::string> warnings;  // what the .mat run warns of beyond the CSV run
    // The model's parameters and constants that the .mat file holds beyond
    // the recorded, in data_1, some with their values.
    std::vector<std::string> parameters;
    // Each value is expected at all points of the variable, not just at the first.
    std::vector<std::pair<std::string, double>> values;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class MatResultsEqualTheCsv : public MatResultsOfRuns, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MatResultsEqualTheCsv, BitForBitThroughDataInfo) {
    const RunCase& c = GetParam();
    ModelDescription model;
    std::string fmu = FMU_ARCHIVE;
    if (c.types3) {
        fmu = types3(&model);
    } else {
        model = readModelDescription(std::string(FMU_STAGE_DIR) + "/modelDescription.xml");
    }
    std::vector<std::string> args = c.args;
    args.push_back(fmu);
    // The lambda is called on the spot; it copies args so that the second run starts from the same
    // list without the first run's --output-file.
    const ProgramResult csvRun = run([&] {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--output-file", path("r.csv")});
        return a;
    }());
    ASSERT_EQ(csvRun.exitCode, 0) << csvRun.err;
    const ProgramResult matRun = run([&] {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--output-file", path("r.mat")});
        return a;
    }());
    ASSERT_EQ(matRun.exitCode, 0) << matRun.err;
    EXPECT_THAT(matRun.out, HasSubstr("results: " + path("r.mat")));
    for (const std::string& warning : c.warnings) EXPECT_THAT(matRun.err, HasSubstr(warning));
    EXPECT_THAT(csvRun.err, Not(HasSubstr(".mat")));

    std::map<std::string, Decoded> mat;
    std::vector<std::string> order;
    const std::string skipped = decode(path("r.mat"), mat, order);
    if (!skipped.empty()) GTEST_SKIP() << skipped;

    // textColumnsOf(model) tells the parser which columns to keep as text. Arrays need this to be
    // split into elements, and 64-bit integers to keep all their digits until csvValue converts
    // them.
    const InputTable csv =
        InputTable::parse(readFile(path("r.csv")), "r.csv", InputTable::Cells::Results, textColumnsOf(model));
    // dataInfo gives the time the matrix number 0, unlike the 1 and 2 of the other variables. The
    // ASSERT on the size below guards the indexing by row.
    ASSERT_EQ(mat["time"].matrix, 0);
    EXPECT_EQ(mat["time"].description, "Time in [s]");
    ASSERT_EQ(mat["time"].values.size(), csv.rows());
    for (size_t row = 0; row < csv.rows(); ++row) EXPECT_TRUE(sameBits(mat["time"].values[row], csv.time(row)));
    std::vector<std::string> expectedNames{"time"};
    for (size_t column = 0; column < csv.names().size(); ++column) {
        const ScalarVariable& variable = *model.find(csv.names()[column]);
        // These two types are in the CSV but not in a .mat file, which holds numbers only, so they
        // are not added to the expected names either.
        if (variable.type == VariableType::String || variable.type == VariableType::Binary) continue;
        std::vector<uint64_t> extents;
        for (const Dimension& d : variable.dimensions) extents.push_back(d.size);
        const std::vector<std::string> names =
            variable.isArray() ? elementNames(variable.name, extents) : std::vector<std::string>{variable.name};
        for (size_t element = 0; element < names.size(); ++element) {
            expectedNames.push_back(names[element]);
            const Decoded& decoded = mat[names[element]];
            // Looked up by the variable's name, not the element's: an array lies in data_1 or in
            // data_2 as a whole.
            const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), variable.name) != c.fixed.end();
            EXPECT_EQ(decoded.matrix, fixed ? 1 : 2) << names[element];
            ASSERT_EQ(decoded.values.size(), csv.rows()) << names[element];
            for (size_t row = 0; row < csv.rows(); ++row) {
                double expected = csv.value(row, column);
                if (csv.isText(column)) {
                    std::istringstream words(csv.text(row, column));
                    std::string word;
                    // Reads on to the word at position element: for element 2 three words are read
                    // and the last one stays.
                    for (size_t k = 0; k <= element; ++k) words >> word;
                    expected = csvValue(variable.type, word);
                }
                EXPECT_TRUE(sameBits(decoded.values[row], expected))
                    << names[element] << " at t = " << csv.time(row) << ": " << decoded.values[row] << " against "
                    << expected;
            }
        }
    }
    // Comes after the columns because the file lists the recorded variables first and the added
    // parameters behind them; the comparison of order relies on this.
    for (const std::string& name : c.parameters) {
        expectedNames.push_back(name);
        EXPECT_EQ(mat[name].matrix, 1) << name;
    }
    EXPECT_THAT(order, ElementsAreArray(expectedNames));
    // Each also holds for an empty vector. A name absent from the file is caught by the checks of
    // the matrix number above, since each name in values is also a parameter or a recorded column.
    for (const auto& [name, value] : c.values) EXPECT_THAT(mat[name].values, Each(value)) << name;
}

// heatCapacity appears both ways: in the first case it is recorded and listed in fixed, in the
// second it is not recorded and comes in as a parameter with its start value 0.3. Likewise
// float64Parameter is recorded in the third case and therefore missing from the parameters there.
// int64Out is 2^53 + 1, the smallest positive integer that a double cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Runs, MatResultsEqualTheCsv,
    ::testing::Values(
        RunCase{"simpleThermal",
                false,
                {"--input-file", std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv", "--output-variable", "y",
                 "--output-variable", "heatCapacity", "--output-variable", "x"},
                {"heatCapacity"},
                {},
                {"capacitorInitialTemperature"},
                {{"capacitorInitialTemperature", 20}}},
        RunCase{"simpleThermalModelExchange",
                false,
                {"--interface-type", "me", "--input-file", std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv",
                 "--start-value", "heatCapacity", "0.3"},
                {},
                {},
                {"capacitorInitialTemperature", "heatCapacity"},
                {{"heatCapacity", 0.3}}},
        RunCase{"everyTypeOfFmi3",
                true,
                {"--start-value",
                 "float64Parameter",
                 "0.2",
                 "--start-value",
                 "float32In",
                 "0.3",
                 "--output-variable",
                 "float32Out",
                 "--output-variable",
                 "float64Out",
                 "--output-variable",
                 "int8Out",
                 "--output-variable",
                 "uint32Out",
                 "--output-variable",
                 "int64Out",
                 "--output-variable",
                 "uint64Out",
                 "--output-variable",
                 "booleanOut",
                 "--output-variable",
                 "stringOut",
                 "--output-variable",
                 "binaryOut",
                 "--output-variable",
                 "enumerationOut",
                 "--output-variable",
                 "vectorOut",
                 "--output-variable",
                 "sizedOut",
                 "--output-variable",
                 "float64Parameter",
                 "--output-variable",
                 "x"},
                {"float64Parameter"},
                {"holds numbers only; left out: stringOut (String), binaryOut (Binary)",
                 "warning: int64Out = 9007199254740993 at t = 0 s is not exactly a double: the .mat file holds "
                 "9007199254740992",
                 "warning: uint64Out = 18446744073709551615 at t = 0 s",
                 "warning: sizedOut[1] = 9007199254740993 at t = 0 s"},
                {"float32Parameter", "int8Parameter", "uint8Parameter", "int16Parameter", "uint16Parameter",
                 "int32Parameter", "uint32Parameter", "int64Parameter", "uint64Parameter", "booleanParameter",
                 "enumerationParameter", "n"},
                {{"float64Parameter", 0.2}, {"n", 2}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(MatResultsOfRuns, CompareReadsAMatFileAsItReadsACsv) {
    const std::string input = std::string(SOURCE_DIR) + "/model/simpleThermal_in.csv";
    // The reference comes from the same input as the run compared with it, so the largest
    // deviation must be 0 and not merely small.
    ASSERT_EQ(run({"--input-file", input, "--output-file", path("ref.mat"), FMU_ARCHIVE}).exitCode, 0);
    ProgramResult r = run({"--input-file", input, "--compare", path("ref.mat"), FMU_ARCHIVE});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The parameters of data_1 are compared too.
    EXPECT_THAT(r.out,
                AllOf(HasSubstr("heatCapacity: largest deviation 0"),
                      HasSubstr("comparison with " + path("ref.mat") + ": all 3 variables within the tolerance")));
    // The model's own start value is 1.0, so with a heat capacity of 2 the output y leaves the
    // reference. A deviation gives exit code 1.
    r = run({"--input-file", input, "--start-value", "heatCapacity", "2", "--compare", path("ref.mat"), FMU_ARCHIVE});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("y: worst deviation"));

    // Arrays element by element, 64-bit integers that the file holds rounded, Float32 values widened.
    const std::string fmu = types3();
    // 0.3 has no exact float, so float32Out shows whether both sides of the comparison are widened
    // in the same way. Both runs need the same start value.
    ASSERT_EQ(run({"--start-value", "float32In", "0.3", "--output-file", path("types.mat"), fmu}).exitCode, 0);
    r = run({"--start-value", "float32In", "0.3", "--compare", path("types.mat"), fmu});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr("vectorOut: largest deviation 0"), HasSubstr("float32Out: largest deviation 0"),
                             HasSubstr("within the tolerance")));

    // Aclass alone is enough, because the layout is refused before the other matrices are looked
    // for. The exit code is 1 as for a deviation, so the message is what tells the two apart.
    writeFile(path("normal.mat"), MatBytes().aclass("1.1", "binNormal").bytes());
    r = run({"--compare", path("normal.mat"), FMU_ARCHIVE});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(path("normal.mat") + ": Aclass gives the layout 'binNormal', which is not read"));
}

// The .mat file also holds parameters that were not recorded. The reference CSV of the cross-check
// must not gain them, so it is compared as a whole with the CSV of a plain run.
TEST_F(MatResultsOfRuns, CrossCheckFilesBesideAMatHoldTheRecordedColumnsAlone) {
    const std::string fmu = types3();
    ASSERT_EQ(run({"--output-file", path("r.csv"), fmu}).exitCode, 0);
    const ProgramResult r = run({"--output-file", path("r.mat"), "--cross-check", path(""), fmu});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("testTypes3_ref.csv")), readFile(path("r.csv")));
}

TEST_F(MatResultsOfRuns, AKilledRunLeavesNoFileBehind) {
    // 1e6 s at an interval of 0.1 s is ten million points, enough for the run to be still
    // recording when the signal arrives.
    const std::vector<std::string> args = {SIMULATOR,       "--stop-time", "1e6",     "--output-interval", "0.1",
                                           "--output-file", path("r.mat"), "--quiet", FMU_ARCHIVE};
    const int pid = startProgram(args, path(""));
    // Must stop the test on failure: kill with a pid of 0 or -1 would signal the test's own
    // process group or every process it may reach.
    ASSERT_GT(pid, 0);
    // The partial file appears once the run records; the file itself does not.
    bool partial = false;
    // Polls every 10 ms for at most 3000 rounds, about 30 s, so a slow machine has time to start
    // the run and a broken one does not hang the test.
    for (int i = 0; i < 3000 && !partial; ++i) {
        for (const std::string& name : filesIn(path(""))) partial = partial || name.rfind("r.mat.partial-", 0) == 0;
        if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(partial);
    EXPECT_FALSE(fileExists(path("r.mat")));
    ::kill(pid, SIGTERM);
    // Waits for the end of the process before listing the directory, as the clean-up happens while
    // it is ending. The signal must still be reported as the cause of death, so the simulator may
    // not turn it into an ordinary exit.
    const ProgramResult r = waitProgram(pid, path(""));
    EXPECT_EQ(r.signal, SIGTERM);
    for (const std::string& name : filesIn(path(""))) EXPECT_THAT(name, Not(StartsWith("r.mat"))) << name;
}

}  // namespace
