// Sweep values, the runs they make and the long-form CSV.
#include "sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failure.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Sweep, ValuesAreAListOrEvenlySpacedWithExactEnds) {
    EXPECT_THAT(parseSweepValues("1,2.5,-3", "--sweep a"), ElementsAre(1, 2.5, -3));
    EXPECT_THAT(parseSweepValues("7", "--sweep a"), ElementsAre(7));
    EXPECT_THAT(parseSweepValues("1:4:4", "--sweep a"), ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(parseSweepValues("1:0:3", "--sweep a"), ElementsAre(1, 0.5, 0));
    EXPECT_THAT(parseSweepValues("5:5:1", "--sweep a"), ElementsAre(5));
    const std::vector<double> tenths = parseSweepValues("0:1:11", "--sweep a");
    ASSERT_EQ(tenths.size(), 11u);
    EXPECT_EQ(tenths[3], 0.3);
    EXPECT_EQ(tenths[10], 1.0);
    const std::vector<double> odd = parseSweepValues("0.1:0.7:7", "--sweep a");
    EXPECT_EQ(odd.front(), 0.1);
    EXPECT_EQ(odd.back(), 0.7);
}

TEST(Sweep, RefusesValuesItCannotUse) {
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

TEST(Sweep, RunsAreTheCartesianProductWithTheFirstSweepSlowest) {
    const SweepGrid grid({{"a", {1, 2}}, {"b", {10, 20, 30}}});
    EXPECT_EQ(grid.runs(), 6u);
    EXPECT_THAT(grid.names(), ElementsAre("a", "b"));
    EXPECT_THAT(grid.values(0), ElementsAre(1, 10));
    EXPECT_THAT(grid.values(2), ElementsAre(1, 30));
    EXPECT_THAT(grid.values(4), ElementsAre(2, 20));
    EXPECT_EQ(grid.label(5), "a=2, b=30");
    EXPECT_EQ(SweepGrid({{"c", {0.1, 1e-7}}}).label(1), "c=1e-07");

    EXPECT_THROW(SweepGrid({}), UsageError);
    EXPECT_THROW(SweepGrid({{"a", {1}}, {"a", {2}}}), UsageError);
    const std::vector<double> thousand(1000, 1.0);
    EXPECT_THROW(SweepGrid({{"a", thousand}, {"b", thousand}, {"c", {1, 2}}}), UsageError);
}

TEST(Sweep, LongFormCsvHasRunSweptValuesTimeAndVariables) {
    EXPECT_EQ(sweepCsvHeader({"heatCapacity", "a\"b"}, {"y", "u"}),
              "\"run\",\"heatCapacity\",\"a\"\"b\",\"time\",\"y\",\"u\"\n");
    Results results;
    results.names = {"y"};
    results.rows = {{0, 20}, {0.1, 20.25}};
    EXPECT_EQ(sweepCsvRows(3, {2.5, 0.1}, results.rows), "3,2.5,0.1,0,20\n3,2.5,0.1,0.1,20.25\n");
}

}  // namespace
