/*
 * Turns sweep texts into values, numbers their combinations as runs, and builds the CSV text and
 * file names for those runs. resolveSweep works in place on a Sweep whose values are already
 * filled, and adds the cells and labels. SweepGrid holds its own Sweeps and gives only const
 * access, so resolve them before building the grid; later changes to the caller's copy don't reach
 * it. Its values, cells and label all decode a run number counted from 0 through pointOf, so they
 * agree on the combination. The text from cells begins with a comma so that it can follow the run
 * number in both row functions.
 */
#include "simulator/sweep/sweep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/model/values.h"

namespace {

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers must check for them.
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

// A colon anywhere selects the range form, so a list item can't contain one.
std::vector<double> parseSweepValues(const std::string& text, const std::string& what) {
    if (text.find(':') != std::string::npos) {
        const std::vector<std::string> parts = split(text, ':');
        if (parts.size() != 3) throw UsageError(what + ": '" + text + "' is not START:STOP:COUNT");
        const double start = parseNumber(parts[0], what + " START");
        const double stop = parseNumber(parts[1], what + " STOP");
        const char* begin = parts[2].c_str();
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so an old ERANGE would reject a
        // good COUNT.
        errno = 0;
        const unsigned long long count = std::strtoull(begin, &end, 10);
        // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would
        // pass as 1 without the check for '-'. Comparing end with the full size rejects trailing
        // characters.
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
        // Two finite ends can still overflow when subtracted: -1e308 to 1e308 spans infinity.
        if (!std::isfinite(span)) throw UsageError(what + ": " + parts[0] + " to " + parts[1] + " is too wide");
        // 0:10:5 gives 0, 2.5, 5 and 7.5 here. The loop stops one short so that the last value is
        // STOP itself, free of rounding.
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

// List items stay unparsed here, only checked for being empty, while a range goes through
// parseSweepValues and its checks.
std::vector<std::string> sweepValueTexts(const std::string& text, const std::string& what) {
    std::vector<std::string> texts;
    if (text.find(':') != std::string::npos) {
        for (double value : parseSweepValues(text, what)) texts.push_back(shortestNumber(value));
        return texts;
    }
    for (const std::string& item : split(text, ',')) {
        if (item.empty()) throw UsageError(what + ": '" + text + "' has an empty value");
        texts.push_back(item);
    }
    if (texts.size() > kMaxSweepRuns)
        throw UsageError(what + ": more than " + std::to_string(kMaxSweepRuns) + " values");
    return texts;
}

namespace {

// A whole number in decimal digits, with a sign.
bool parseWhole(const std::string& text, __int128* value) {
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Rejects an empty text or a lone sign. At most 21 characters leaves room for any signed or
    // unsigned 64-bit value, and keeps the products in resolveSweep, below 2e21 times 1e6, far
    // inside __int128.
    if (i == text.size() || text.size() > 21) return false;
    __int128 result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = text[0] == '-' ? -result : result;
    return true;
}

std::string wholeText(__int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Negating the lowest __int128 would overflow, so one is added before the negation and given
    // back in unsigned arithmetic.
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return (negative ? "-" : "") + digits;
}

}  // namespace

// Rewrites sweep.values only for whole-number points of a scalar integer range. If a value is
// refused, cells and labels cover only the values before it, so such a sweep must not go into a
// grid.
void resolveSweep(Sweep& sweep, const ScalarVariable& variable) {
    const std::string what = "--sweep " + sweep.name;
    const bool integer = isSignedInteger(variable.type) || isUnsignedInteger(variable.type);
    if (!sweep.range.empty() && integer && !variable.isArray()) {
        // A double would lose the last digits of a 64-bit integer: the range in integers.
        const std::vector<std::string> parts = split(sweep.range, ':');
        __int128 start = 0, stop = 0;
        // The range's COUNT is not parsed again: values must already hold one text per point.
        const size_t count = sweep.values.size();
        if (parts.size() == 3 && parseWhole(parts[0], &start) && parseWhole(parts[1], &stop)) {
            for (size_t i = 0; i < count; ++i) {
                // Multiplying before dividing keeps the result exact. For 0:10:3 the middle point
                // is 10 / 2 = 5; for 0:10:5 the second has 10 % 4 = 2, so its text "2.5" stays as
                // it was.
                const __int128 steps = count == 1 ? 0 : (stop - start) * static_cast<__int128>(i);
                const __int128 intervals = count == 1 ? 1 : static_cast<__int128>(count - 1);
                // Where the value is no whole number its text tells so below.
                if (steps % intervals == 0) sweep.values[i] = wholeText(start + steps / intervals);
            }
        }
    }
    // Emptied first so that resolving the same sweep again doesn't append a second set.
    sweep.cells.clear();
    sweep.labels.clear();
    for (const std::string& text : sweep.values) {
        Values values;
        parseValues(variable, text, variable.size, what, values);
        std::string cell;
        // A Failure from formatting becomes a UsageError that names the sweep; what parseValues
        // throws passes through unchanged.
        try {
            appendCell(cell, variable.type, variable.isArray(), values, 0, variable.size);
        } catch (const Failure& e) {
            throw UsageError(what + ": " + e.what());
        }
        // An array's label drops the first and last character of its cell. This must come before
        // the cell is moved away below.
        sweep.labels.push_back(variable.isArray() ? cell.substr(1, cell.size() - 2) : cell);
        sweep.cells.push_back(std::move(cell));
    }
}

SweepGrid::SweepGrid(std::vector<Sweep> sweeps) : sweeps_(std::move(sweeps)) {
    if (sweeps_.empty()) throw UsageError("a sweep needs at least one --sweep");
    std::set<std::string> seen;
    for (const Sweep& sweep : sweeps_) {
        if (!seen.insert(sweep.name).second) throw UsageError("--sweep " + sweep.name + " is given twice");
        // Must precede the division below, which would otherwise divide by zero.
        if (sweep.values.empty()) throw UsageError("--sweep " + sweep.name + " has no values");
        // Dividing the limit avoids overflow in the product: with 1000 runs so far and 1001 more
        // values, 1000000 / 1001 is 999, and 1000 exceeds it.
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

namespace {

// The index of each sweep's value in run `run`, the first sweep varying slowest.
std::vector<size_t> pointOf(const std::vector<Sweep>& sweeps, size_t run) {
    // Peels off mixed-radix digits from the last sweep to the first. With sizes 2 and 3, run 4
    // gives 4 % 3 = 1, then 1 % 2 = 1, so the point is {1, 1}. The final quotient is dropped, so a
    // run past the end wraps around: run 6 gives {0, 0} again.
    std::vector<size_t> point(sweeps.size());
    for (size_t i = sweeps.size(); i-- > 0;) {
        const size_t n = sweeps[i].values.size();
        point[i] = run % n;
        run /= n;
    }
    return point;
}

}  // namespace

std::vector<std::string> SweepGrid::values(size_t run) const {
    const std::vector<size_t> point = pointOf(sweeps_, run);
    std::vector<std::string> values;
    for (size_t i = 0; i < sweeps_.size(); ++i) values.push_back(sweeps_[i].values[point[i]]);
    return values;
}

std::string SweepGrid::cells(size_t run) const {
    const std::vector<size_t> point = pointOf(sweeps_, run);
    std::string text;
    for (size_t i = 0; i < sweeps_.size(); ++i) {
        const Sweep& sweep = sweeps_[i];
        text += ',';
        // An unresolved sweep has no cells, so its value text goes in as it is, without CSV
        // quoting.
        text += sweep.cells.empty() ? sweep.values[point[i]] : sweep.cells[point[i]];
    }
    return text;
}

std::string SweepGrid::label(size_t run) const {
    const std::vector<size_t> point = pointOf(sweeps_, run);
    std::string text;
    for (size_t i = 0; i < sweeps_.size(); ++i) {
        const Sweep& sweep = sweeps_[i];
        text += (i > 0 ? ", " : "") + sweep.name + "=" +
                (sweep.labels.empty() ? sweep.values[point[i]] : sweep.labels[point[i]]);
    }
    return text;
}

// The column order must match sweepCsvRows: run number, swept cells, time, then the recorded
// variables.
std::string sweepCsvHeader(const std::vector<std::string>& swept, const std::vector<std::string>& recorded,
                           HeaderStyle style) {
    std::vector<std::string> columns = swept;
    columns.push_back("time");
    columns.insert(columns.end(), recorded.begin(), recorded.end());
    return csvHeader("run", columns, style);
}

std::string sweepCsvRows(size_t runNumber, const std::string& sweptCells, const Results& rows) {
    // The same for each row of the run, so it is built once. sweptCells brings its own leading
    // comma; only the one before the time is added here.
    const std::string prefix = std::to_string(runNumber) + sweptCells + ',';
    const std::vector<CellKind> kinds = kindsOf(rows.types, rows.names.size());
    // Stands in for rows beyond the end of rows.cells.
    static const std::vector<std::string> kNone;
    std::string out;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        out += prefix;
        appendRow(out, rows.rows[r], r < rows.cells.size() ? rows.cells[r] : kNone, kinds);
        out += '\n';
    }
    return out;
}

std::string runFileName(size_t run, size_t runs, const std::string& extension) {
    // The width follows the total, not the run, so names of one sweep have equal length and sort
    // in run order: run 42 of 1000000 becomes "run-0000042".
    const size_t digits = std::max<size_t>(5, std::to_string(runs).size());
    std::string number = std::to_string(run);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return "run-" + number + extension;
}

// File and status come last, in the order sweepIndexRow writes them.
std::string sweepIndexHeader(const std::vector<std::string>& swept, HeaderStyle style) {
    std::vector<std::string> columns = swept;
    columns.push_back("file");
    columns.push_back("status");
    return csvHeader("run", columns, style);
}

// sweptCells is pasted in unchanged because it is already CSV text; the file name and the reason
// still go through csvField.
std::string sweepIndexRow(size_t runNumber, const std::string& sweptCells, const std::string& file,
                          const std::string& status) {
    // A reason is one line: the row stays one.
    std::string reason = status;
    for (char& c : reason)
        if (c == '\n' || c == '\r') c = ' ';
    return std::to_string(runNumber) + sweptCells + ',' + csvField(file) + ',' + csvField(reason) + '\n';
}
