/*
 * Checks the results of a run against a table of reference values, variable by variable, and words
 * the outcome as text. The reference is read and its column names are looked up in the model; the
 * comparison then walks the reference's rows, takes our value at each of their times, interpolated
 * where we have no row, and keeps per variable the counts and the one point worth showing. In our
 * rows column 0 is the time, so the variable at index k of the names is in column k + 1. Unusable
 * input throws, while a deviation beyond the tolerance is an ordinary result that the formatted
 * text reports.
 */
#include "compare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "failure.h"
#include "numbers.h"
#include "options.h"

namespace {

double nonNegative(const std::string& text, const std::string& what) {
    const double value = parseNumber(text, what);
    if (value < 0) throw UsageError(what + " must not be negative, not " + text);
    return value;
}

// Our value of column `column` at time t, the `occurrence`-th row of the
// reference at that time.
class Interpolator {
public:
    // Copies the times into a vector of their own for the binary searches, which need the rows in
    // ascending order of time. The results and the source text are held by reference and must
    // outlive this object.
    Interpolator(const Results& ours, const std::string& source) : ours_(ours), source_(source) {
        for (const std::vector<double>& row : ours.rows) times_.push_back(row[0]);
    }

    double at(size_t column, double t, size_t occurrence, bool lastOccurrence) const {
        if (times_.empty()) throw Failure(source_ + ": the run recorded no rows to compare");
        // Round-off at the ends of the run is no reason to refuse a point.
        const double slack = 1e-9 * std::max(1.0, std::fabs(t));
        // The slack grows with the time: 1e-9 up to t = 1, 1e-6 at t = 1000.
        if (t < times_.front() - slack || t > times_.back() + slack)
            throw Failure(source_ + ": the reference time " + shortNumber(t) + " lies outside the run, from " +
                          shortNumber(times_.front()) + " to " + shortNumber(times_.back()));
        // A time within the slack but outside the run is moved onto the first or last row. Any
        // time without an exact match therefore has a row of ours on both sides, which the
        // interpolation relies on.
        t = std::clamp(t, times_.front(), times_.back());
        const auto first = std::lower_bound(times_.begin(), times_.end(), t);
        const auto last = std::upper_bound(times_.begin(), times_.end(), t);
        if (first != last) {
            // Rows of ours at exactly t: the reference's first meets our first,
            // its last our last, those between in turn.
            const size_t count = static_cast<size_t>(last - first);
            // The last occurrence is tested first, so a time that the reference holds only once
            // takes our last row there. With three rows of ours and two of the reference, the
            // reference's take our first and third.
            size_t pick = lastOccurrence ? count - 1 : std::min(occurrence, count - 1);
            return ours_.rows[static_cast<size_t>(first - times_.begin()) + pick][column];
        }
        // Without a match both searches end at the first later row. Its time differs from that of
        // the row before, so the division is not by zero. Values 10 at t = 1 and 20 at t = 2 give
        // 12.5 at t = 1.25.
        const size_t after = static_cast<size_t>(first - times_.begin());
        const std::vector<double>& a = ours_.rows[after - 1];
        const std::vector<double>& b = ours_.rows[after];
        return a[column] + (b[column] - a[column]) * ((t - a[0]) / (b[0] - a[0]));
    }

private:
    const Results& ours_;
    const std::string& source_;
    std::vector<double> times_;
};

}  // namespace

// "0.01,0.1" gives a relative tolerance of 0.01 and an absolute one of 0.1. Without a comma the
// whole text is the relative one, and the absolute one keeps its default.
Tolerance parseTolerance(const std::string& text) {
    Tolerance tolerance;
    const size_t comma = text.find(',');
    tolerance.relative = nonNegative(text.substr(0, comma), "--tolerance");
    if (comma != std::string::npos) tolerance.absolute = nonNegative(text.substr(comma + 1), "--tolerance");
    return tolerance;
}

InputTable readReference(const std::string& path) {
    InputTable reference = InputTable::read(path);
    if (reference.timeName() != "time")
        throw Failure(path + ": the first column is '" + reference.timeName() + "', not \"time\"");
    return reference;
}

// The variables come back in the order of the reference's columns; the first name that is unknown
// or belongs to a string variable ends the search with a Failure.
std::vector<const ScalarVariable*> referenceVariables(const ModelDescription& model, const InputTable& reference,
                                                      const std::string& source) {
    std::vector<const ScalarVariable*> variables;
    for (const std::string& name : reference.names()) {
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr) throw Failure(source + ": the model has no variable named '" + name + "'");
        if (variable->type == VariableType::String)
            throw Failure(source + ": '" + name + "' is a string variable, which cannot be compared as a number");
        variables.push_back(variable);
    }
    return variables;
}

std::vector<Deviation> compareResults(const Results& ours, const InputTable& reference, const Tolerance& tolerance,
                                      const std::string& source) {
    const Interpolator interpolator(ours, source);
    std::vector<Deviation> deviations;
    for (size_t column = 0; column < reference.names().size(); ++column) {
        const std::string& name = reference.names()[column];
        const auto found = std::find(ours.names.begin(), ours.names.end(), name);
        if (found == ours.names.end()) throw Failure(source + ": '" + name + "' was not recorded");
        // The names leave out the time, which takes column 0 of each row, hence the 1 added.
        const size_t ourColumn = static_cast<size_t>(found - ours.names.begin()) + 1;

        Deviation d;
        d.name = name;
        double worstRatio = 0;  // deviation / allowed at the point shown, once one is outside
        size_t occurrence = 0;
        for (size_t row = 0; row < reference.rows(); ++row) {
            const double t = reference.time(row);
            // Rows of equal time must be adjacent and are matched by exact equality. Times 0, 1,
            // 1, 2 give the occurrences 0, 0, 1, 0, and each row but the second is the last of its
            // time.
            occurrence = row > 0 && reference.time(row - 1) == t ? occurrence + 1 : 0;
            const bool lastOccurrence = row + 1 == reference.rows() || reference.time(row + 1) != t;
            const double theirs = reference.value(row, column);
            const double mine = interpolator.at(ourColumn, t, occurrence, lastOccurrence);
            // A NaN or infinite value of ours counts as infinitely far off. A NaN deviation would
            // lose every comparison of ratios below and might never be shown.
            const double deviation =
                std::isfinite(mine) ? std::fabs(mine - theirs) : std::numeric_limits<double>::infinity();
            // The two parts add up: relative 0.01 and absolute 0.1 allow 0.3 around a reference of
            // 20.
            const double allowed = tolerance.absolute + tolerance.relative * std::fabs(theirs);
            // Written as a negation so that a NaN deviation, as from a NaN reference, counts as
            // outside; a deviation equal to the allowance is within.
            const bool outside = !(deviation <= allowed);
            ++d.points;
            // Beyond the tolerance the point farthest beyond it is shown, else
            // the largest deviation.
            bool show = false;
            if (outside) {
                const double ratio = deviation / allowed;  // infinite for an allowance of 0
                // The increment comes first so that each outside point is counted. The first one
                // replaces whatever was shown before, a later one only with a larger ratio: 0.3
                // against an allowed 0.1 beats 1 against 0.5.
                show = ++d.outside == 1 || ratio > worstRatio;
                if (show) worstRatio = ratio;
            } else {
                // Once a point lies outside, those within no longer replace it. The first point is
                // shown even with a deviation of 0, so that the fields describe a real point.
                show = d.outside == 0 && (d.points == 1 || deviation > d.deviation);
            }
            if (show) {
                d.time = t;
                d.ours = mine;
                d.reference = theirs;
                d.deviation = deviation;
                d.allowed = allowed;
            }
        }
        deviations.push_back(d);
    }
    return deviations;
}

// Writes one line per variable, then a summary line with the source and the limits.
std::string formatComparison(const std::vector<Deviation>& deviations, const Tolerance& tolerance,
                             const std::string& source) {
    std::string out;
    size_t failing = 0;
    for (const Deviation& d : deviations) {
        out += d.name + ": " + (d.within() ? "largest" : "worst") + " deviation " + shortNumber(d.deviation) +
               " at t = " + shortNumber(d.time) + " s (" + shortNumber(d.ours) + " against " +
               shortNumber(d.reference) + ", allowed " + shortNumber(d.allowed) + "): ";
        if (d.within()) {
            out += "within the tolerance\n";
        } else {
            ++failing;
            out += "outside the tolerance at " + std::to_string(d.outside) + " of " + std::to_string(d.points) +
                   " points\n";
        }
    }
    const std::string limits =
        "(relative " + shortNumber(tolerance.relative) + ", absolute " + shortNumber(tolerance.absolute) + ")";
    // A single variable is worded without a count, and an empty list reads as "all 0 variables
    // within the tolerance".
    const size_t count = deviations.size();
    out += "comparison with " + source + ": ";
    if (count == 1)
        out += failing == 0 ? "within the tolerance " : "outside the tolerance ";
    else if (failing == 0)
        out += "all " + std::to_string(count) + " variables within the tolerance ";
    else
        out += std::to_string(failing) + " of " + std::to_string(count) + " variables outside the tolerance ";
    out += limits + "\n";
    return out;
}
