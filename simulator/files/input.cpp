/*
 * Parses CSV text into rows of times and signal values and answers what a signal is at a given
 * time. read loads a file and passes its text to parse, which splits lines with splitCsvFields,
 * takes the first non-blank one as the header and holds the rest to it. A table that comes out of
 * parse therefore has at least one row and times that do not decrease, which the look-ups rely on.
 * rowAfter finds the place in the times, segmentAt turns it into one row or a weighted pair, and
 * valueAt applies that to a column.
 */
#include "simulator/files/input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "simulator/model/failure.h"

namespace {

std::string trim(const std::string& text) {
    const char* blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> splitCsvFields(const std::string& line, const std::string& where) {
    std::vector<std::string> fields;
    std::string field;
    size_t i = 0;
    // One field per pass, up to its comma or the line's end. A comma at the very end still opens
    // one more, empty field: "a," gives "a" and "".
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        field.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote is one quote of the text and does not close the field, so
                    // "a""b" reads as a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            if (!closed) throw Failure(where + ": unterminated quote");
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') throw Failure(where + ": text after a closing quote");
        } else {
            const size_t comma = line.find(',', i);
            field = trim(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
            i = comma == std::string::npos ? line.size() : comma;
        }
        fields.push_back(field);
        if (i >= line.size()) break;
        ++i;  // the comma
    }
    return fields;
}

namespace {

bool parseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    // A subnormal value is a double like any other (strtod says ERANGE for it),
    // and results files hold them as written: only what overflows or
    // underflows to zero is refused.
    const bool inRange = errno != ERANGE || std::fpclassify(*value) == FP_SUBNORMAL;
    // The cell must be used up to its last character, so "1.5x" fails, and isfinite refuses the
    // nan and inf that strtod itself accepts.
    return end == text.c_str() + text.size() && inRange && std::isfinite(*value);
}

// A cell of results: a number as in an input file, a value that underflows to
// a subnormal one, nan, inf (and the other spellings strtod takes), or a Boolean.
bool parseResult(const std::string& text, double* value) {
    if (text == "True" || text == "true") {
        *value = 1;
        return true;
    }
    if (text == "False" || text == "false") {
        *value = 0;
        return true;
    }
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    // Overflow gives an infinity that the text did not spell.
    return !(errno == ERANGE && std::isinf(*value));
}

}  // namespace

InputTable InputTable::parse(const std::string& text, const std::string& source, Cells cells,
                             const TextColumns& textColumns) {
    InputTable table;
    std::istringstream lines(text);
    std::string line;
    size_t lineNumber = 0;
    bool haveHeader = false;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // A byte order mark would otherwise become part of the time column's name.
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped after they are counted, so line numbers in messages match the
        // file.
        if (trim(line).empty()) continue;
        const std::string where = source + ":" + std::to_string(lineNumber);
        std::vector<std::string> fields = splitCsvFields(line, where);
        if (!haveHeader) {
            std::set<std::string> seen;
            for (const std::string& name : fields) {
                if (name.empty()) throw Failure(where + ": empty column name");
                if (!seen.insert(name).second) throw Failure(where + ": column '" + name + "' appears twice");
            }
            table.timeName_ = fields[0];
            table.names_.assign(fields.begin() + 1, fields.end());
            for (const std::string& name : table.names_) {
                const bool keep = textColumns && textColumns(name);
                table.textIndex_.push_back(keep ? table.texts_.size() : kNoText);
                if (keep) table.texts_.emplace_back();
            }
            haveHeader = true;
            continue;
        }
        if (fields.size() != table.names_.size() + 1)
            throw Failure(where + ": " + std::to_string(fields.size()) + " values, expected " +
                          std::to_string(table.names_.size() + 1));
        std::vector<double> row(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            // Field 0 is the time, so field i belongs to signal column i - 1. A text cell leaves
            // its number in row at 0.
            if (i > 0 && table.isText(i - 1)) {
                table.texts_[table.textIndex_[i - 1]].push_back(std::move(fields[i]));
                continue;
            }
            const bool read =
                i == 0 || cells == Cells::Inputs ? parseDouble(fields[i], &row[i]) : parseResult(fields[i], &row[i]);
            if (!read) throw Failure(where + ": '" + fields[i] + "' is not a number");
        }
        if (!table.times_.empty() && row[0] < table.times_.back())
            throw Failure(where + ": time " + fields[0] + " is before the time of the row above");
        table.times_.push_back(row[0]);
        table.lines_.push_back(lineNumber);
        // The time now lives in times_; without it, values_ can be indexed by signal column.
        row.erase(row.begin());
        table.values_.push_back(std::move(row));
    }
    if (!haveHeader) throw Failure(source + ": no header line");
    if (table.times_.empty()) throw Failure(source + ": no rows of values");
    return table;
}

InputTable InputTable::read(const std::string& path, Cells cells, const TextColumns& textColumns) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read input file " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path, cells, textColumns);
}

size_t InputTable::rowAfter(double t, size_t* cursor) const {
    if (cursor == nullptr) return std::upper_bound(times_.begin(), times_.end(), t) - times_.begin();
    const size_t n = times_.size();
    // The cursor is clamped, then moved forward past times up to t or back from times after t, so
    // a caller may also go back in time. Times 0, 1, 1, 2 and t = 1 give row 3 either way.
    size_t after = std::min(*cursor, n);
    while (after < n && times_[after] <= t) ++after;
    while (after > 0 && times_[after - 1] > t) --after;
    *cursor = after;
    return after;
}

InputTable::Segment InputTable::segmentAt(double t, Interpolation interpolation, Side side, size_t* cursor) const {
    const size_t n = times_.size();
    const size_t after = rowAfter(t, cursor);
    if (side == Side::Before) {
        // At a row time, the signal arrives at that row's first value (linear)
        // or still holds the row before (step).
        size_t first = after;
        while (first > 0 && times_[first - 1] == t) --first;
        if (first < after) {
            // With times 0, 1, 1, 2 and t = 1, first is row 1: a linear signal arrives at row 1, a
            // step signal still holds row 0. When first is 0 there is no earlier row to hold.
            if (interpolation == Interpolation::Linear || first == 0) return {first, first, 0};
            return {first - 1, first - 1, 0};
        }
    }
    if (after == 0) return {0, 0, 0};
    const size_t i = after - 1;  // the last row at or before t
    if (interpolation == Interpolation::Step || i + 1 == n) return {i, i, 0};
    // The divisor is above zero, since row i is at or before t and row i + 1 after it. Rows at 2
    // and 4 with t = 2.5 give weight 0.25.
    return {i, i + 1, (t - times_[i]) / (times_[i + 1] - times_[i])};
}

double InputTable::valueAt(size_t column, double t, Interpolation interpolation, Side side, size_t* cursor) const {
    const Segment at = segmentAt(t, interpolation, side, cursor);
    const double v0 = values_[at.first][column];
    // A single row returns its value untouched: the formula below would turn an infinity into NaN.
    if (at.second == at.first) return v0;
    const double v1 = values_[at.second][column];
    return v0 + (v1 - v0) * at.weight;
}

std::optional<double> InputTable::nextBreakpoint(double t, size_t* cursor) const {
    // Rows at t itself are passed over, both rows of a step too, so repeated calls with the
    // returned time move on.
    const size_t after = rowAfter(t, cursor);
    if (after == times_.size()) return std::nullopt;
    return times_[after];
}
