// Sweep values, the runs they make and the long-form CSV.
#include "simulator/sweep/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"
#include "simulator/model/values.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A text without colons is a list in the order given; start:stop:count spreads count values evenly
// with both ends included, so 1:4:4 steps by 1 and 1:0:3 runs downwards by 0.5.
TEST(Sweep, ValuesAreAListOrEvenlySpacedWithExactEnds) {
    EXPECT_THAT(parseSweepValues("1,2.5,-3", "--sweep a"), ElementsAre(1, 2.5, -3));
    EXPECT_THAT(parseSweepValues("7", "--sweep a"), ElementsAre(7));
    EXPECT_THAT(parseSweepValues("1:4:4", "--sweep a"), ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(parseSweepValues("1:0:3", "--sweep a"), ElementsAre(1, 0.5, 0));
    // A count of 1 is accepted when both ends are the same value; 1:2:1 is refused in the next
    // test, as one value cannot be both ends.
    EXPECT_THAT(parseSweepValues("5:5:1", "--sweep a"), ElementsAre(5));
    const std::vector<double> tenths = parseSweepValues("0:1:11", "--sweep a");
    ASSERT_EQ(tenths.size(), 11u);
    // Compared without tolerance: adding up a step of 0.1 gives 0.30000000000000004 for the fourth
    // value, while 3 divided by 10 rounds to the double 0.3.
    EXPECT_EQ(tenths[3], 0.3);
    EXPECT_EQ(tenths[10], 1.0);
    const std::vector<double> odd = parseSweepValues("0.1:0.7:7", "--sweep a");
    EXPECT_EQ(odd.front(), 0.1);
    EXPECT_EQ(odd.back(), 0.7);
}

TEST(Sweep, RefusesValuesItCannotUse) {
    // Among these, 1e999 has no finite double, a count of 0 or -3 makes no values, and
    // -1e308:1e308:3 has finite ends but a span of 2e308, beyond the largest double.
    for (const char* bad : {"", "1,,2", "1,", "a", "nan", "1e999", "1:2", "1:2:3:4", "1:2:0", "1:2:-3", "1:2:1.5",
                            "1:2:x", "1:2:1", ":2:3", "0:1:2000000", "-1e308:1e308:3"}) {
        try {
            parseSweepValues(bad, "--sweep a");
            ADD_FAILURE() << "took '" << bad << "'";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr("--sweep a")) << bad;
        }
    }
}

// Fills name and values and leaves labels, cells and range at their defaults, the state of a sweep
// that resolveSweep has not seen.
Sweep swept(const std::string& name, std::vector<std::string> values) {
    Sweep sweep;
    sweep.name = name;
    sweep.values = std::move(values);
    return sweep;
}

TEST(Sweep, RunsAreTheCartesianProductWithTheFirstSweepSlowest) {
    const SweepGrid grid({swept("a", {"1", "2"}), swept("b", {"10", "20", "30"})});
    EXPECT_EQ(grid.runs(), 6u);
    EXPECT_THAT(grid.names(), ElementsAre("a", "b"));
    EXPECT_THAT(grid.values(0), ElementsAre("1", "10"));
    EXPECT_THAT(grid.values(2), ElementsAre("1", "30"));
    // Run indices count from 0 and the last sweep turns fastest: 4 divided by 3 is 1, remainder 1,
    // so a takes its second value and b its second.
    EXPECT_THAT(grid.values(4), ElementsAre("2", "20"));
    EXPECT_EQ(grid.label(5), "a=2, b=30");
    // The leading comma lets the cells follow the run number directly, as in the rows of
    // sweepCsvRows.
    EXPECT_EQ(grid.cells(5), ",2,30");

    EXPECT_THROW(SweepGrid({}), UsageError);
    EXPECT_THROW(SweepGrid({swept("a", {"1"}), swept("a", {"2"})}), UsageError);
    const std::vector<std::string> thousand(1000, "1");
    // 1000 x 1000 x 2 asks for 2,000,000 runs, which the constructor itself refuses.
    EXPECT_THROW(SweepGrid({swept("a", thousand), swept("b", thousand), swept("c", {"1", "2"})}), UsageError);
}

// Values are read as their variable's type: a range of 64-bit integers to
// the last digit, an array whole, each with its cell and its label.
TEST(Sweep, ValuesAreReadExactlyAsTheirVariablesType) {
    const auto variable = [](VariableType type, size_t size = 1) {
        ScalarVariable v;
        v.name = "v";
        v.type = type;
        v.size = size;
        if (size > 1) v.dimensions.push_back({size, std::nullopt});
        return v;
    };
    const auto resolved = [](const std::string& text, const ScalarVariable& v) {
        Sweep sweep = swept("v", sweepValueTexts(text, "--sweep v"));
        // A range also goes along as text, since values rounded through double would lose the last
        // digits of large integers.
        if (text.find(':') != std::string::npos) sweep.range = text;
        resolveSweep(sweep, v);
        return sweep;
    };
    // 9007199254740993 is 2 to the power 53 plus 1, the first integer a double cannot hold, so a
    // detour through double would show in the cells. The step is 6 / 3 = 2.
    const Sweep big = resolved("9007199254740993:9007199254740999:4", variable(VariableType::Int64));
    EXPECT_THAT(big.cells, ElementsAre("9007199254740993", "9007199254740995", "9007199254740997", "9007199254740999"));
    // The span is 2 to the power 64 minus 1, too wide for a signed 64-bit difference.
    const Sweep extremes = resolved("-9223372036854775808:9223372036854775807:2", variable(VariableType::Int64));
    EXPECT_THAT(extremes.cells, ElementsAre("-9223372036854775808", "9223372036854775807"));
    EXPECT_THAT(resolved("0:18446744073709551615:2", variable(VariableType::UInt64)).cells,
                ElementsAre("0", "18446744073709551615"));
    // A Float64 as before: the shortest text of each double.
    EXPECT_THAT(resolved("1e3,0.1", variable(VariableType::Float64)).labels, ElementsAre("1000", "0.1"));
    // Commas part the runs and spaces the elements, so this is two arrays of three. Cells are
    // quoted for the CSV, labels stay bare.
    const Sweep arrays = resolved("1 2 3,4 5 6.5", variable(VariableType::Float64, 3));
    EXPECT_THAT(arrays.cells, ElementsAre("\"1 2 3\"", "\"4 5 6.5\""));
    EXPECT_THAT(arrays.labels, ElementsAre("1 2 3", "4 5 6.5"));
    EXPECT_THAT(resolved("ab01", variable(VariableType::Binary)).cells, ElementsAre("ab01"));
    // 0:3:3 gives 0, 1.5 and 3, so its middle value fails; 9223372036854775808 is one above the
    // largest Int64.
    for (const auto& [text, v, message] :
         {std::tuple{"0:3:3", variable(VariableType::Int64), "'1.5' is not an integer of Int64"},
          std::tuple{"1 2", variable(VariableType::Float64, 3), "'1 2' holds 2 values; 'v' has 3"},
          std::tuple{"9223372036854775808", variable(VariableType::Int64), "is not an integer of Int64"}}) {
        try {
            resolved(text, v);
            ADD_FAILURE() << "took " << text;
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << text;
        }
    }
}

TEST(Sweep, LongFormCsvHasRunSweptValuesTimeAndVariables) {
    EXPECT_EQ(sweepCsvHeader({"heatCapacity", "a\"b"}, {"y", "u"}),
              "\"run\",\"heatCapacity\",\"a\"\"b\",\"time\",\"y\",\"u\"\n");
    EXPECT_EQ(sweepCsvHeader({"heatCapacity", "a\"b"}, {"y", "u"}, HeaderStyle::Plain),
              "run,heatCapacity,\"a\"\"b\",time,y,u\n");
    Results results;
    results.names = {"y"};
    results.rows = {{0, 20}, {0.1, 20.25}};
    EXPECT_EQ(sweepCsvRows(3, ",2.5,0.1", results), "3,2.5,0.1,0,20\n3,2.5,0.1,0.1,20.25\n");
    // Cells of every kind as the results file writes them.
    results.names = {"f", "s"};
    results.types = {{VariableType::Float32, false}, {VariableType::String, false}};
    // Time comes first in a row. The string column holds 0 here and its text is taken from cells,
    // already in CSV form; 0.1f, about 0.10000000149 as a double, must still print as 0.1.
    results.rows = {{0, 0.1f, 0}};
    results.cells = {{"\"a, \"\"b\"\"\""}};
    EXPECT_EQ(sweepCsvRows(1, ",\"1 2\"", results), "1,\"1 2\",0,0.1,\"a, \"\"b\"\"\"\n");
}

}  // namespace

namespace {

// The width follows the total and not the run's own number, so the file names of one sweep have
// equal length and sort in run order.
TEST(Sweep, RunFilesTakeFiveDigitsOrAsManyAsTheRunsNeed) {
    for (const auto& [run, runs, name] :
         std::vector<std::tuple<size_t, size_t, std::string>>{{1, 3, "run-00001.csv"},
                                                              {99999, 99999, "run-99999.csv"},
                                                              {7, 100000, "run-000007.csv"},
                                                              {123456, 1000000, "run-0123456.csv"}})
        EXPECT_EQ(runFileName(run, runs, ".csv"), name);
    EXPECT_EQ(runFileName(12, 20, ".mat"), "run-00012.mat");
}

TEST(Sweep, IndexRowsNameTheFileAndTheStatusOnOneLine) {
    EXPECT_EQ(sweepIndexHeader({"a", "b"}), "\"run\",\"a\",\"b\",\"file\",\"status\"\n");
    EXPECT_EQ(sweepIndexHeader({"a"}, HeaderStyle::Plain), "run,a,file,status\n");
    EXPECT_EQ(sweepIndexRow(3, ",2,\"1 2\"", "run-00003.csv", "ok"), "3,2,\"1 2\",run-00003.csv,ok\n");
    // The newline in the status becomes a space, so one run stays on one line; its quotes are
    // doubled as usual in CSV.
    EXPECT_EQ(sweepIndexRow(4, ",0", "run-00004.csv", "failed: x is \"bad\"\nat t = 0"),
              "4,0,run-00004.csv,\"failed: x is \"\"bad\"\" at t = 0\"\n");
}

}  // namespace
