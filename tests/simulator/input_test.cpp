// Input files: reading, refusals with their line, and the value of a signal
// at any time with either interpolation.
#include "simulator/files/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/model/failure.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Side = InputTable::Side;

TEST(InputTable, ReadsQuotedAndPlainHeadersAndSkipsBlankLines) {
    // One text for many rules: a byte order mark before the first name, spaces around quoted names
    // and numbers, a comma and doubled quotes inside quotes, both kinds of line end, and blank
    // lines between and after the rows.
    const InputTable table = InputTable::parse(
        "\xEF\xBB\xBF\"time\", \"u\" ,\"a,\"\"b\"\"\",plain\r\n\r\n0,1,2,3\r\n  0.5 , -1e-3 ,4,5\n\n", "in.csv");
    EXPECT_EQ(table.timeName(), "time");
    EXPECT_THAT(table.names(), ElementsAre("u", "a,\"b\"", "plain"));
    ASSERT_EQ(table.rows(), 2u);
    EXPECT_EQ(table.time(1), 0.5);
    // value takes the row first and then the signal, counted without the time column: (1, 0) is u
    // in the second row.
    EXPECT_EQ(table.value(1, 0), -1e-3);
    EXPECT_EQ(table.value(0, 2), 3.0);
}

struct BadInput {
    const char* name;
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput; without it a failing case would be printed as raw bytes.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class InputRefused : public ::testing::TestWithParam<BadInput> {};

TEST_P(InputRefused, NamingTheLine) {
    try {
        InputTable::parse(GetParam().text, "in.csv");
        // Reached only when parse returns. FAIL records the failure and leaves the test; an
        // exception of another type than Failure is not caught here and fails the test as well.
        FAIL() << "accepted";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputRefused,
    ::testing::Values(BadInput{"Empty", "\n \n", "in.csv: no header line"},
                      BadInput{"NoRows", "time,u\n", "in.csv: no rows of values"},
                      BadInput{"TooFewValues", "time,u\n0,1\n1\n", "in.csv:3: 1 values, expected 2"},
                      BadInput{"TooManyValues", "time,u\n0,1,2\n", "in.csv:2: 3 values, expected 2"},
                      BadInput{"NotANumber", "time,u\n0,one\n", "in.csv:2: 'one' is not a number"},
                      BadInput{"EmptyValue", "time,u\n0,\n", "in.csv:2: '' is not a number"},
                      BadInput{"NotFinite", "time,u\n0,inf\n", "'inf' is not a number"},
                      BadInput{"TimeGoesBack", "time,u\n1,0\n0.5,0\n", "in.csv:3: time 0.5 is before"},
                      BadInput{"DuplicateColumn", "time,u,u\n", "in.csv:1: column 'u' appears twice"},
                      BadInput{"EmptyName", "time,,u\n", "in.csv:1: empty column name"},
                      BadInput{"OpenQuote", "\"time,u\n", "in.csv:1: unterminated quote"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(InputTable, MissingFileIsNamed) {
    EXPECT_THROW(
        {
            try {
                InputTable::read("no/such/input.csv");
            } catch (const Failure& e) {
                EXPECT_THAT(e.what(), HasSubstr("cannot read input file no/such/input.csv"));
                // EXPECT_THROW checks the type alone, so the message is checked inside and the
                // exception passed on for it to see.
                throw;
            }
        },
        Failure);
}

// A ramp from 0 to 10 over [1, 3], a step from 10 to 4 at 3, then held.
const char kProfile[] = "time,u\n1,0\n3,10\n3,4\n5,4\n";

struct Sample {
    double t;
    Interpolation interpolation;
    Side side;
    double expected;
};

class InputSamples : public ::testing::TestWithParam<Sample> {};

TEST_P(InputSamples, GiveTheSignalsValue) {
    const InputTable table = InputTable::parse(kProfile, "in.csv");
    const Sample& s = GetParam();
    // Signal 0 is u, as the time column is not counted.
    EXPECT_DOUBLE_EQ(table.valueAt(0, s.t, s.interpolation, s.side), s.expected);
}

constexpr Interpolation L = Interpolation::Linear;
constexpr Interpolation S = Interpolation::Step;

// On the ramp, t = 2 gives 10 * (2 - 1) / (3 - 1) = 5. Two rows share t = 3, and the side chooses
// between them: linear gives 10 before and 4 after. With Step the value before 3 is still the 0 of
// the row at 1, because the 10 never holds for any length of time. Ahead of the first row its
// value applies.
INSTANTIATE_TEST_SUITE_P(Cases, InputSamples,
                         ::testing::Values(Sample{0.0, L, Side::After, 0.0},    // before the first row
                                           Sample{1.0, L, Side::After, 0.0},    //
                                           Sample{2.0, L, Side::After, 5.0},    // on the ramp
                                           Sample{2.5, L, Side::Before, 7.5},   // no step here: both sides agree
                                           Sample{3.0, L, Side::Before, 10.0},  // the end of the ramp
                                           Sample{3.0, L, Side::After, 4.0},    // after the step
                                           Sample{9.0, L, Side::After, 4.0},    // after the last row
                                           Sample{2.0, S, Side::After, 0.0},    // held until the next row
                                           Sample{3.0, S, Side::Before, 0.0}, Sample{3.0, S, Side::After, 4.0},
                                           Sample{4.0, S, Side::After, 4.0}, Sample{1.0, S, Side::Before, 0.0}));

// A cursor kept from look-up to look-up gives what the search gives, for
// times that advance, stand still on a step, go back and jump past the rows.
TEST(InputTable, ACursorFindsWhatTheSearchFinds) {
    const InputTable table = InputTable::parse("time,u\n1,0\n3,10\n3,4\n3,6\n5,4\n6,4\n", "in.csv");
    for (const Interpolation interpolation : {Interpolation::Linear, Interpolation::Step})
        for (const Side side : {Side::Before, Side::After}) {
            // One cursor serves both valueAt and nextBreakpoint through the whole list of times,
            // and starts afresh for each pair of interpolation and side.
            size_t cursor = 0;
            for (const double t : {0.0, 1.0, 2.0, 3.0, 3.0, 4.0, 2.5, 3.0, 0.5, 7.0, 5.0, 1.0, 6.0, 6.5, 3.0}) {
                // Compared exactly, not within a tolerance: both ways must compute from the same
                // rows.
                EXPECT_EQ(table.valueAt(0, t, interpolation, side, &cursor), table.valueAt(0, t, interpolation, side))
                    << "t = " << t;
                // Past the last row, at 7.0 and 6.5, both results are empty, and two empty
                // optionals compare equal.
                EXPECT_EQ(table.nextBreakpoint(t, &cursor), table.nextBreakpoint(t)) << "t = " << t;
            }
        }
}

TEST(InputTable, BreakpointsAreTheRowTimesAhead) {
    const InputTable table = InputTable::parse(kProfile, "in.csv");
    EXPECT_EQ(table.nextBreakpoint(0.0), 1.0);
    // Strictly later than the given time: standing on a row's time gives the next different one,
    // so from 3.0 both rows at 3 are passed over and 5 follows.
    EXPECT_EQ(table.nextBreakpoint(1.0), 3.0);
    EXPECT_EQ(table.nextBreakpoint(2.9), 3.0);
    EXPECT_EQ(table.nextBreakpoint(3.0), 5.0);
    // On the last row nothing lies ahead, which is an empty result and not the time itself.
    EXPECT_FALSE(table.nextBreakpoint(5.0).has_value());
}

}  // namespace
