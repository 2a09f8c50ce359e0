#include "simulator/files/compare.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "simulator/files/mat_file.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/model/values.h"

namespace {

double nonNegative(const std::string& text, const std::string& what) {
    const double value = parseNumber(text, what);
    if (value < 0) throw UsageError(what + " must not be negative, not " + text);
    return value;
}

// Where each row of the reference meets our rows: on one of ours, or between
// two of them by linear interpolation. Our rows at one time (an event: its left
// limit first, the values after it last) are never interpolated across.
class Matcher {
public:
    Matcher(const Results& ours, const InputTable& reference, const Tolerance& tolerance, const std::string& source)
        : ours_(ours), reference_(reference), source_(source) {
        for (const std::vector<double>& row : ours.rows) times_.push_back(row[0]);
        if (times_.empty()) throw Failure(source_ + ": the run recorded no rows to compare");
        // Another importer locates an event a rounding or a tolerance away: the
        // comparison's relative tolerance of the run's length, and a few roundings.
        const double scale = std::max(std::fabs(times_.front()), std::fabs(times_.back()));
        timeTolerance_ =
            tolerance.relative * (times_.back() - times_.front()) + 8 * std::numeric_limits<double>::epsilon() * scale;
        pairEvents();
        size_t next = 0;  // the first pair whose reference event does not end before the row
        for (size_t row = 0; row < reference.rows(); ++row) {
            while (next < pairs_.size() && pairs_[next].theirs.last < row) ++next;
            probes_.push_back(probe(row, next));
        }
    }

    // Our value of column `column` for reference row `row`.
    double at(size_t column, size_t row) const {
        const Probe& p = probes_[row];
        const std::vector<double>& a = ours_.rows[p.a];
        if (p.a == p.b) return a[column];
        const std::vector<double>& b = ours_.rows[p.b];
        return a[column] + (b[column] - a[column]) * p.weight;
    }

    // Our rows for reference row `row`: row a, or between a and b at weight.
    struct Probe {
        size_t a, b;
        double weight;
    };
    const Probe& probe(size_t row) const { return probes_[row]; }

private:
    // Rows first..last at one time, in ours or in the reference.
    struct Event {
        size_t first, last;
    };
    // A reference event and ours that it meets.
    struct Pair {
        Event theirs, ours;
        double theirTime, ourTime;
    };

    static std::vector<Event> events(size_t rows, const std::function<double(size_t)>& time) {
        std::vector<Event> found;
        for (size_t row = 0; row + 1 < rows; ++row) {
            if (time(row + 1) != time(row)) continue;
            size_t last = row + 1;
            while (last + 1 < rows && time(last + 1) == time(row)) ++last;
            found.push_back({row, last});
            row = last;
        }
        return found;
    }

    // The events meet in their order: each reference event the first of ours
    // within the time tolerance after the one the reference event before met.
    // (Two events a rounding apart, as a bounce and the indicator coming back
    // across zero, then meet their like, not the nearer.)
    void pairEvents() {
        const std::vector<Event> ourEvents = events(times_.size(), [&](size_t r) { return times_[r]; });
        const std::vector<Event> theirEvents = events(reference_.rows(), [&](size_t r) { return reference_.time(r); });
        size_t next = 0;  // our first event not yet met
        for (const Event& theirs : theirEvents) {
            const double t = reference_.time(theirs.first);
            while (next < ourEvents.size() && times_[ourEvents[next].first] < t - timeTolerance_) ++next;
            if (next == ourEvents.size() || times_[ourEvents[next].first] > t + timeTolerance_) continue;
            const Event& ours = ourEvents[next++];
            pairs_.push_back({theirs, ours, t, times_[ours.first]});
        }
    }

    Probe exact(size_t row) const { return {row, row, 0}; }

    // The pairs in the order of the reference's events; next: the first
    // whose reference event does not end before the row.
    Probe probe(size_t row, size_t next) const {
        double t = reference_.time(row);
        if (next < pairs_.size() && row >= pairs_[next].theirs.first) {
            // The reference's first row there meets our first, its last our
            // last, those between in turn.
            const Pair& pair = pairs_[next];
            if (row == pair.theirs.last) return exact(pair.ours.last);
            return exact(std::min(pair.ours.first + (row - pair.theirs.first), pair.ours.last));
        }
        // Between two event times: the side of the reference's event the row is on.
        if (next < pairs_.size() && pairs_[next].ourTime < t) return exact(pairs_[next].ours.first);
        if (next > 0 && pairs_[next - 1].ourTime > t) return exact(pairs_[next - 1].ours.last);

        // Round-off at the ends of the run is no reason to refuse a point.
        const double slack = 1e-9 * std::max(1.0, std::fabs(t));
        if (t < times_.front() - slack || t > times_.back() + slack)
            throw Failure(source_ + ": the reference time " + shortNumber(t) + " lies outside the run, from " +
                          shortNumber(times_.front()) + " to " + shortNumber(times_.back()));
        t = std::clamp(t, times_.front(), times_.back());
        const auto first = std::lower_bound(times_.begin(), times_.end(), t);
        const auto last = std::upper_bound(times_.begin(), times_.end(), t);
        if (first != last) {
            // Rows of ours at exactly t: the reference's first there meets our
            // first, its last our last, those between in turn.
            size_t occurrence = 0;
            while (occurrence < row && reference_.time(row - occurrence - 1) == reference_.time(row)) ++occurrence;
            const bool lastOccurrence =
                row + 1 == reference_.rows() || reference_.time(row + 1) != reference_.time(row);
            const size_t count = static_cast<size_t>(last - first);
            const size_t pick = lastOccurrence ? count - 1 : std::min(occurrence, count - 1);
            return exact(static_cast<size_t>(first - times_.begin()) + pick);
        }
        const size_t after = static_cast<size_t>(first - times_.begin());
        return {after - 1, after, (t - times_[after - 1]) / (times_[after] - times_[after - 1])};
    }

    const Results& ours_;
    const InputTable& reference_;
    const std::string& source_;
    std::vector<double> times_;
    double timeTolerance_ = 0;
    std::vector<Pair> pairs_;    // in the order of the events
    std::vector<Probe> probes_;  // one per reference row
};

}  // namespace

Tolerance parseTolerance(const std::string& text) {
    Tolerance tolerance;
    const size_t comma = text.find(',');
    tolerance.relative = nonNegative(text.substr(0, comma), "--tolerance");
    if (comma != std::string::npos) tolerance.absolute = nonNegative(text.substr(comma + 1), "--tolerance");
    return tolerance;
}

namespace {

InputTable timeFirst(InputTable reference, const std::string& source) {
    if (reference.timeName() != "time")
        throw Failure(source + ": the first column is '" + reference.timeName() + "', not \"time\"");
    return reference;
}

}  // namespace

InputTable readReference(const std::string& path, const InputTable::TextColumns& textColumns) {
    // A .mat file is read as the CSV of the same values would be.
    return timeFirst(isMatPath(path) ? InputTable::parse(matResultsAsCsv(readMatResults(path), textColumns, path), path,
                                                         InputTable::Cells::Results, textColumns)
                                     : InputTable::read(path, InputTable::Cells::Results, textColumns),
                     path);
}

InputTable parseReference(const std::string& text, const std::string& source,
                          const InputTable::TextColumns& textColumns) {
    return timeFirst(InputTable::parse(text, source, InputTable::Cells::Results, textColumns), source);
}

std::vector<const ScalarVariable*> referenceVariables(const ModelDescription& model, const InputTable& reference,
                                                      const std::string& source) {
    std::vector<const ScalarVariable*> variables;
    for (const std::string& name : reference.names()) {
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr) throw Failure(source + ": the model has no variable named '" + name + "'");
        const std::string refusal = cellRefusal(*variable);
        if (!refusal.empty()) throw Failure(source + ": '" + name + "' is " + refusal);
        variables.push_back(variable);
    }
    return variables;
}

namespace {

// How far one value lies from the reference's, and how far it may: a
// non-finite reference value is met only by the same value, NaN by any NaN.
void judgeNumbers(double mine, double theirs, const Tolerance& tolerance, double* deviation, double* allowed) {
    *deviation = std::numeric_limits<double>::infinity();
    *allowed = 0;
    if (std::isnan(theirs)) {
        if (std::isnan(mine)) *deviation = 0;
    } else if (std::isinf(theirs)) {
        if (mine == theirs) *deviation = 0;
    } else {
        if (std::isfinite(mine)) *deviation = std::fabs(mine - theirs);
        *allowed = tolerance.absolute + tolerance.relative * std::fabs(theirs);
    }
}

// The same for value i of two sets of values of one type, each compared as
// its type holds it.
void judgeValues(VariableType type, const Values& mine, const Values& theirs, size_t i, const Tolerance& tolerance,
                 double* deviation, double* allowed) {
    if (isFloat(type) || type == VariableType::Boolean) {
        judgeNumbers(valueAsDouble(type, mine, i), valueAsDouble(type, theirs, i), tolerance, deviation, allowed);
        return;
    }
    if (type == VariableType::String || type == VariableType::Binary) {
        *deviation = sameValue(type, mine, i, theirs, i) ? 0 : std::numeric_limits<double>::infinity();
        *allowed = 0;
        return;
    }
    // Integers: the difference exactly, then as a double.
    __int128 a = 0, b = 0;
    if (isSignedInteger(type)) {
        a = mine.integers[i];
        b = theirs.integers[i];
    } else {
        a = static_cast<__int128>(mine.unsignedIntegers[i]);
        b = static_cast<__int128>(theirs.unsignedIntegers[i]);
    }
    const __int128 difference = a > b ? a - b : b - a;
    *deviation = static_cast<double>(difference);
    *allowed = tolerance.absolute + tolerance.relative * std::fabs(static_cast<double>(b));
}

std::string valueText(VariableType type, const Values& values, size_t i) {
    std::string text;
    if (type == VariableType::String)
        appendCell(text, type, false, values, i, 1);
    else
        appendValueText(text, type, values, i);
    return text;
}

size_t wordCount(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++count;
    return count;
}

// Records a point of one variable into d, keeping the point to show.
class Tally {
public:
    explicit Tally(Deviation& d) : d_(d) {}
    // True when this point becomes the one shown.
    bool add(double t, double deviation, double allowed) {
        const bool outside = !(deviation <= allowed);
        ++d_.points;
        // Beyond the tolerance the point farthest beyond it is shown, else
        // the largest deviation.
        bool show = false;
        if (outside) {
            const double ratio = deviation / allowed;  // infinite for an allowance of 0
            show = ++d_.outside == 1 || ratio > worstRatio_;
            if (show) worstRatio_ = ratio;
        } else {
            show = d_.outside == 0 && (d_.points == 1 || deviation > d_.deviation);
        }
        if (show) {
            d_.time = t;
            d_.deviation = deviation;
            d_.allowed = allowed;
        }
        return show;
    }

private:
    Deviation& d_;
    double worstRatio_ = 0;  // deviation / allowed at the point shown, once one is outside
};

}  // namespace

std::vector<Deviation> compareResults(const Results& ours, const InputTable& reference, const Tolerance& tolerance,
                                      const std::string& source) {
    const Matcher matcher(ours, reference, tolerance, source);
    const std::vector<CellKind> kinds = kindsOf(ours.types, ours.names.size());
    std::vector<Deviation> deviations;
    for (size_t column = 0; column < reference.names().size(); ++column) {
        const std::string& name = reference.names()[column];
        const auto found = std::find(ours.names.begin(), ours.names.end(), name);
        if (found == ours.names.end()) throw Failure(source + ": '" + name + "' was not recorded");
        const size_t ourColumn = static_cast<size_t>(found - ours.names.begin()) + 1;
        const CellKind kind = kinds[ourColumn - 1];

        Deviation d;
        d.name = name;
        Tally tally(d);
        if (kind == CellKind::Number || !reference.isText(column)) {
            for (size_t row = 0; row < reference.rows(); ++row) {
                const double theirs = reference.value(row, column);
                const double mine = matcher.at(ourColumn, row);
                double deviation = 0, allowed = 0;
                judgeNumbers(mine, theirs, tolerance, &deviation, &allowed);
                if (tally.add(reference.time(row), deviation, allowed)) {
                    d.ours = mine;
                    d.reference = theirs;
                }
            }
            deviations.push_back(d);
            continue;
        }

        // Value by value, each exactly as its type holds it.
        const ColumnType& type = ours.types[ourColumn - 1];
        size_t cell = 0;  // the column's place among the Text columns
        for (size_t i = 0; i + 1 < ourColumn; ++i) cell += kinds[i] == CellKind::Text ? 1 : 0;
        const auto ourValues = [&](size_t r, Values& out) {
            if (kind == CellKind::Float32) {
                out.floats.push_back(ours.rows[r][ourColumn]);
                return;
            }
            const std::string& text = ours.cells[r][cell];
            // Our own cell, in the form appendCell writes.
            const std::string inner =
                type.array || type.type == VariableType::String ? text.substr(1, text.size() - 2) : text;
            std::string unquoted;
            for (size_t i = 0; i < inner.size(); ++i) {
                unquoted += inner[i];
                if (type.type == VariableType::String && inner[i] == '"') ++i;
            }
            parseValues(type.type, name, unquoted, type.array ? wordCount(unquoted) : 1, name, out);
        };
        Values mine, next, theirs;
        for (size_t row = 0; row < reference.rows(); ++row) {
            const Matcher::Probe& p = matcher.probe(row);
            mine.clear();
            ourValues(p.a, mine);
            if (p.b != p.a && isFloat(type.type)) {
                next.clear();
                ourValues(p.b, next);
                for (size_t i = 0; i < mine.floats.size() && i < next.floats.size(); ++i)
                    mine.floats[i] += (next.floats[i] - mine.floats[i]) * p.weight;
            }
            const size_t count = mine.count(type.type);
            theirs.clear();
            try {
                parseValues(type.type, name, reference.text(row, column), count, name, theirs);
            } catch (const UsageError& e) {
                throw Failure(source + ":" + std::to_string(reference.line(row)) + ": " + e.what());
            }
            for (size_t i = 0; i < count; ++i) {
                double deviation = 0, allowed = 0;
                judgeValues(type.type, mine, theirs, i, tolerance, &deviation, &allowed);
                if (tally.add(reference.time(row), deviation, allowed)) {
                    d.ours = valueAsDouble(type.type, mine, i);
                    d.reference = valueAsDouble(type.type, theirs, i);
                    d.oursText = valueText(type.type, mine, i);
                    d.referenceText = valueText(type.type, theirs, i);
                    d.element = type.array ? i + 1 : 0;
                }
            }
        }
        deviations.push_back(d);
    }
    return deviations;
}

std::string formatComparison(const std::vector<Deviation>& deviations, const Tolerance& tolerance,
                             const std::string& source) {
    std::string out;
    size_t failing = 0;
    for (const Deviation& d : deviations) {
        const bool texts = !d.oursText.empty() || !d.referenceText.empty();
        out += d.name + ": " + (d.within() ? "largest" : "worst") + " deviation " + shortNumber(d.deviation) +
               " at t = " + shortNumber(d.time) + " s (" +
               (d.element > 0 ? "element " + std::to_string(d.element) + ": " : "") +
               (texts ? d.oursText : shortNumber(d.ours)) + " against " +
               (texts ? d.referenceText : shortNumber(d.reference)) + ", allowed " + shortNumber(d.allowed) + "): ";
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
