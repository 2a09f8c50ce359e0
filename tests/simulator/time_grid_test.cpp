// The output grid: points computed from their index, a last point on the stop
// time, and every grid that could skip, stall or exhaust memory refused.
#include "simulator/run/time_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// Includes k = steps(), so a grid of n steps yields n + 1 points, the start and the stop time
// among them.
std::vector<double> points(const TimeGrid& grid) {
    std::vector<double> times;
    for (uint64_t k = 0; k <= grid.steps(); ++k) times.push_back(grid.time(k));
    return times;
}

TEST(TimeGrid, PointsAreStartPlusKIntervalsAndEndOnTheStopTime) {
    EXPECT_THAT(points(TimeGrid(0.0, 1.0, 0.25)), ::testing::ElementsAre(0.0, 0.25, 0.5, 0.75, 1.0));
    // 1.0 / 0.4 is 2.5: two whole steps reach 0.8 and a third, cut to 0.2, lands on the stop time.
    // wholeStepsOnly() drops that third step, so its grid ends at 0.8.
    const TimeGrid shortLast(0.0, 1.0, 0.4);
    EXPECT_THAT(points(shortLast), ::testing::ElementsAre(0.0, 0.4, 0.8, 1.0));
    EXPECT_TRUE(shortLast.lastStepShort());
    EXPECT_THAT(points(shortLast.wholeStepsOnly()), ::testing::ElementsAre(0.0, 0.4, 0.8));
    const TimeGrid tenths(0.0, 10.0, 0.1);
    ASSERT_EQ(tenths.steps(), 100u);  // 10 / 0.1 is 100 up to rounding, not 101 steps
    EXPECT_FALSE(tenths.lastStepShort());
    EXPECT_EQ(tenths.time(3), 0.30000000000000004);  // 3 · 0.1, never 0.1 + 0.1 + 0.1
    EXPECT_EQ(tenths.time(50), 5.0);
    EXPECT_EQ(tenths.time(100), 10.0);
    // An interval longer than the run is accepted here and gives a single short step from start to
    // stop.
    EXPECT_THAT(points(TimeGrid(2.0, 3.0, 5.0)), ::testing::ElementsAre(2.0, 3.0));
    // A long grid far from zero still ends on its stop time and never repeats a point.
    const TimeGrid far(1e10, 1e10 + 1, 1e-5);
    EXPECT_EQ(far.steps(), 100000u);
    // Doubles near 1e10 lie about 1.9e-6 apart, so an interval of 1e-5 spans only about five of
    // them. The points are rounded, yet each must still exceed the one before; ASSERT stops at the
    // first that does not.
    for (uint64_t k = 1; k <= far.steps(); ++k) ASSERT_GT(far.time(k), far.time(k - 1)) << k;
    EXPECT_EQ(far.time(far.steps()), 1e10 + 1);
}

TEST(TimeGrid, RefusesGridsThatCannotRun) {
    struct Case {
        double start, stop, interval;
        uint64_t limit;
        const char* message;
    };
    // The limit counts points, not steps: 0 to 10 by 1e-7 is 1e8 steps and so one point too many,
    // though the message rounds it to 1e+08. From -1e308 to 1e308 the span itself overflows to
    // inf. At 1e17 doubles are 16 apart, so adding 1 changes nothing. The 1e-7 interval at 1e10
    // would give only about 1e7 points, within the limit, so there the spacing alone refuses it.
    const Case cases[] = {
        {0, 10, 1e-12, kDefaultMaxOutputPoints,
         "gives 1e+13 output points from 0 to 10 s, more than the limit of "
         "100000000 (--max-output-points)"},
        {0, 10, 1e-20, kDefaultMaxOutputPoints, "the output interval 1e-20 s does not advance the time at t = 10 s"},
        {0, 10, 1e-7, kDefaultMaxOutputPoints, "gives 1e+08 output points"},
        {0, 10, 1, 10, "gives 11 output points from 0 to 10 s, more than the limit of 10"},
        {-1e308, 1e308, 1e300, kDefaultMaxOutputPoints, "gives inf output points"},
        {1e10, 1e10 + 1, 1e-7, kDefaultMaxOutputPoints,
         "the output interval 1e-07 s does not advance the time at t = 1e+10 s, where doubles are 1.90735e-06 s apart"},
        {0, 1e17, 1, kDefaultMaxOutputPoints, "does not advance the time at t = 1e+17 s"},
        {0, 10, 0, kDefaultMaxOutputPoints, "the output interval must be positive"},
        {0, 10, -1, kDefaultMaxOutputPoints, "the output interval must be positive"},
        {5, 5, 1, kDefaultMaxOutputPoints, "the stop time 5 is not after the start time 5"},
        {5, 4, 1, kDefaultMaxOutputPoints, "the stop time 4 is not after the start time 5"},
        {0, INFINITY, 1, kDefaultMaxOutputPoints, "must be finite numbers"},
        {0, 1, NAN, kDefaultMaxOutputPoints, "must be finite numbers"},
    };
    for (const Case& c : cases) {
        try {
            // The constructor itself must throw; reaching the next line means the grid was
            // accepted, which fails the case and names it by its expected message.
            TimeGrid grid(c.start, c.stop, c.interval, c.limit);
            ADD_FAILURE() << c.message << ": accepted with " << grid.steps() << " steps";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // 10 points fit a limit of 10 exactly.
    EXPECT_EQ(TimeGrid(0, 9, 1, 10).steps(), 9u);
    try {
        // The constructor takes this grid as one short step; wholeStepsOnly() must refuse it,
        // because no whole interval would remain.
        TimeGrid(0.0, 1.0, 1.5).wholeStepsOnly();
        ADD_FAILURE() << "a grid without one whole interval";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is longer than the run"));
    }
}

}  // namespace
