/*
 * Turns sweep texts into a numbered set of runs and formats their results as CSV. parseSweepValues
 * reads one list or range, and SweepGrid checks the lists together and counts their combinations.
 * A run number from 0 is decoded into one value per sweep when asked for, so the combinations are
 * never stored. The CSV functions put the run number and the swept values before each recorded
 * row.
 */
#include "sweep.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "failure.h"
#include "numbers.h"
#include "options.h"

namespace {

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one; the list form
// relies on this to refuse gaps.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

}  // namespace

std::vector<double> parseSweepValues(const std::string& text, const std::string& what) {
    if (text.find(':') != std::string::npos) {
        const std::vector<std::string> parts = split(text, ':');
        if (parts.size() != 3) throw UsageError(what + ": '" + text + "' is not START:STOP:COUNT");
        const double start = parseNumber(parts[0], what + " START");
        const double stop = parseNumber(parts[1], what + " STOP");
        const char* begin = parts[2].c_str();
        char* end = nullptr;
        errno = 0;
        const unsigned long long count = std::strtoull(begin, &end, 10);
        // strtoull takes a minus sign and wraps the result, and stops quietly at the first
        // character that is no digit, so the sign and the end position are checked apart from the
        // range.
        if (parts[2].empty() || parts[2][0] == '-' || end != begin + parts[2].size() || errno == ERANGE || count < 1 ||
            count > kMaxSweepRuns)
            throw UsageError(what + ": COUNT '" + parts[2] + "' is not a whole number from 1 to " +
                             std::to_string(kMaxSweepRuns));
        // Handled apart because the spacing below divides by count - 1.
        if (count == 1) {
            if (start != stop) throw UsageError(what + ": one value cannot span " + parts[0] + " to " + parts[1]);
            return {start};
        }
        std::vector<double> values;
        values.reserve(count);
        const double span = stop - start;
        if (!std::isfinite(span)) throw UsageError(what + ": " + parts[0] + " to " + parts[1] + " is too wide");
        // 0:10:5 gives 0, 2.5, 5 and 7.5 here; stop is then appended as given, so rounding cannot
        // move the last value.
        for (unsigned long long i = 0; i + 1 < count; ++i)
            values.push_back(start + span * (static_cast<double>(i) / static_cast<double>(count - 1)));
        values.push_back(stop);
        return values;
    }
    std::vector<double> values;
    for (const std::string& item : split(text, ',')) {
        if (item.empty()) throw UsageError(what + ": '" + text + "' has an empty value");
        values.push_back(parseNumber(item, what));
    }
    if (values.size() > kMaxSweepRuns)
        throw UsageError(what + ": more than " + std::to_string(kMaxSweepRuns) + " values");
    return values;
}

SweepGrid::SweepGrid(std::vector<Sweep> sweeps) : sweeps_(std::move(sweeps)) {
    if (sweeps_.empty()) throw UsageError("a sweep needs at least one --sweep");
    std::set<std::string> seen;
    for (const Sweep& sweep : sweeps_) {
        if (!seen.insert(sweep.name).second) throw UsageError("--sweep " + sweep.name + " is given twice");
        if (sweep.values.empty()) throw UsageError("--sweep " + sweep.name + " has no values");
        // Dividing the limit keeps the product from overflowing, and the check above rules out a
        // zero divisor. With 1000 runs so far and a sweep of 1001 values, 1000000 / 1001 = 999,
        // and 1000 > 999 is refused.
        if (runs_ > kMaxSweepRuns / sweep.values.size())
            throw UsageError("the sweeps make more than " + std::to_string(kMaxSweepRuns) + " runs");
        runs_ *= sweep.values.size();
    }
}

std::vector<std::string> SweepGrid::names() const {
    std::vector<std::string> names;
    for (const Sweep& sweep : sweeps_) names.push_back(sweep.name);
    return names;
}

// Reads run as a mixed-radix number whose last digit belongs to the last sweep. With sweeps of 2
// and 3 values, run 4 takes index 4 % 3 = 1 of the second, then 4 / 3 = 1 leaves index 1 of the
// first.
std::vector<double> SweepGrid::values(size_t run) const {
    std::vector<double> values(sweeps_.size());
    for (size_t i = sweeps_.size(); i-- > 0;) {
        const size_t n = sweeps_[i].values.size();
        values[i] = sweeps_[i].values[run % n];
        run /= n;
    }
    return values;
}

std::string SweepGrid::label(size_t run) const {
    const std::vector<double> point = values(run);
    std::string text;
    for (size_t i = 0; i < sweeps_.size(); ++i)
        text += (i > 0 ? ", " : "") + sweeps_[i].name + "=" + shortestNumber(point[i]);
    return text;
}

std::string sweepCsvHeader(const std::vector<std::string>& swept, const std::vector<std::string>& recorded) {
    std::vector<std::string> columns = swept;
    columns.push_back("time");
    columns.insert(columns.end(), recorded.begin(), recorded.end());
    return csvHeader("run", columns);
}

std::string sweepCsvRows(size_t runNumber, const std::vector<double>& values,
                         const std::vector<std::vector<double>>& rows) {
    // Built once, since each row of the run repeats it.
    std::string prefix = std::to_string(runNumber);
    for (double value : values) {
        prefix += ',';
        appendNumber(prefix, value);
    }
    std::string out;
    char line[kNumberTextSize + 1];
    for (const std::vector<double>& row : rows) {
        out += prefix;
        for (double value : row) {
            line[0] = ',';
            out.append(line, writeNumber(line + 1, value));
        }
        out += '\n';
    }
    return out;
}
