/*
 * Formats results as CSV and writes them, either whole from a Results or row by row through
 * ResultRecorder. A recorded row passes from record to writeRow, which formats it into a buffer
 * that flushRows hands to the file; only the printf variant skips that buffer. Callers end a
 * recording with finish, which reports write errors. The rest copies files, turns an input table
 * into Results and cuts columns out of a CSV file.
 */
#include "simulator/files/results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "simulator/files/mat_file.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// A quote inside is doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// Rows are written in blocks of about this size.
constexpr size_t kRowBlock = 64 * 1024;

}  // namespace

std::string csvHeader(const std::string& first, const std::vector<std::string>& names, HeaderStyle style) {
    const auto field = style == HeaderStyle::Plain ? csvField : quoted;
    std::string out = field(first);
    // Appended piece by piece: "," + field(name) would insert at the front of
    // a temporary, where GCC 12 at -O3 sees a false overlap (-Wrestrict).
    for (const std::string& name : names) {
        out += ',';
        out += field(name);
    }
    out += "\n";
    return out;
}

std::vector<CellKind> kindsOf(const std::vector<ColumnType>& types, size_t columns) {
    // Columns beyond the given types stay Number, and types beyond the columns are ignored.
    std::vector<CellKind> kinds(columns, CellKind::Number);
    for (size_t i = 0; i < types.size() && i < columns; ++i) kinds[i] = types[i].kind();
    return kinds;
}

void appendRow(std::string& out, const std::vector<double>& row, const std::vector<std::string>& cells,
               const std::vector<CellKind>& kinds) {
    char buffer[kNumberTextSize];
    size_t cell = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        // row[0] is the time, so the value at i belongs to kinds[i - 1]. The test for i > 0 must
        // come first, as i - 1 would wrap around at 0.
        const CellKind kind = i > 0 && i - 1 < kinds.size() ? kinds[i - 1] : CellKind::Number;
        switch (kind) {
            case CellKind::Number:
                appendNumber(out, row[i]);
                break;
            case CellKind::Float32:
                // Back to float before formatting: 0.1 held as a float and widened to double would
                // otherwise show as 0.10000000149011612.
                out.append(buffer, writeFloat32(buffer, static_cast<float>(row[i])));
                break;
            case CellKind::Text:
                // cells holds entries for Text columns alone, so it has a counter of its own: with
                // kinds Text, Number, Text the third column takes cells[1]. The entry goes out as
                // it is, so it must already be quoted where needed.
                out += cells[cell++];
                break;
        }
    }
}

std::string csvField(const std::string& text) {
    if (!text.empty() && text.find_first_of(",\" \t\r\n") == std::string::npos) return text;
    return quoted(text);
}

std::string formatCsv(const Results& results) {
    std::string out = csvHeader("time", results.names);
    const std::vector<CellKind> kinds = kindsOf(results.types, results.names.size());
    static const std::vector<std::string> kNone;
    for (size_t r = 0; r < results.rows.size(); ++r) {
        // Rows without cells of their own share the empty kNone.
        appendRow(out, results.rows[r], r < results.cells.size() ? results.cells[r] : kNone, kinds);
        out += '\n';
    }
    return out;
}

void writeCsv(const std::string& path, const Results& results) { writeTextFile(path, formatCsv(results)); }

ResultRecorder::ResultRecorder(std::vector<std::string> names, const std::string& path,
                               const RecorderSettings& settings, std::vector<ColumnType> types,
                               const std::string& csvToo)
    : names_(std::move(names)),
      types_(std::move(types)),
      path_(settings.format == OutputFormat::Mat ? csvToo : path),
      settings_(settings) {
    // The parameters were moved from, so the members are used from here on.
    kinds_ = kindsOf(types_, names_.size());
    for (CellKind kind : kinds_) numbersOnly_ = numbersOnly_ && kind == CellKind::Number;
    // For a .mat file path goes to the MatRecorder, and path_ holds the name of the additional
    // CSV, which may be empty.
    if (settings_.format == OutputFormat::Mat && !path.empty())
        mat_ = std::make_unique<MatRecorder>(path, names_, types_, settings_.warnings);
    // file_ stays null without a CSV, which is how record, finish and the destructor know that
    // there is none.
    if (path_.empty()) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
    std::fputs(csvHeader("time", names_, settings_.header).c_str(), file_);
    // Room for a block and one more row at its longest: each value and the time take
    // kNumberTextSize plus a comma, and the line end one more. As a buffer that reaches kRowBlock
    // is flushed, the next row of numbers fits without growing it.
    if (!settings_.printfRows) pending_.resize(kRowBlock + (names_.size() + 1) * (kNumberTextSize + 1) + 1);
}

// Closes the file when finish was not reached, for example after an exception. Write errors go
// unreported here.
ResultRecorder::~ResultRecorder() {
    if (file_ == nullptr) return;
    flushRows();
    std::fclose(file_);
}

void ResultRecorder::writeRow(const std::vector<double>& row, const std::vector<std::string>& cells) {
    // Text cells can have any length, so the row is formatted in line_ first and its size is known
    // before it is copied into the buffer.
    if (!numbersOnly_) {
        line_.clear();
        appendRow(line_, row, cells, kinds_);
        line_ += '\n';
        if (pendingSize_ + line_.size() > pending_.size()) {
            // Flushing before the resize empties the buffer, so it needs to hold no more than this
            // one line.
            flushRows();
            if (line_.size() > pending_.size()) pending_.resize(line_.size());
        }
        std::memcpy(pending_.data() + pendingSize_, line_.data(), line_.size());
        pendingSize_ += line_.size();
        if (pendingSize_ >= kRowBlock) flushRows();
        return;
    }
    if (settings_.printfRows) {
        for (size_t i = 0; i < row.size(); ++i) std::fprintf(file_, i > 0 ? ",%.16g" : "%.16g", row[i]);
        std::fputc('\n', file_);
        return;
    }
    // A row longer than the recorder was made for (more values than names)
    // still fits, after a write of what is waiting.
    if (pendingSize_ + row.size() * (kNumberTextSize + 1) + 1 > pending_.size()) {
        flushRows();
        if (row.size() * (kNumberTextSize + 1) + 1 > pending_.size())
            pending_.resize(row.size() * (kNumberTextSize + 1) + 1);
    }
    // Taken only now, since the resize above can move the buffer.
    char* const begin = pending_.data() + pendingSize_;
    char* out = begin;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) *out++ = ',';
        out = writeNumber(out, row[i]);
    }
    *out++ = '\n';
    pendingSize_ += static_cast<size_t>(out - begin);
    if (pendingSize_ >= kRowBlock) flushRows();
}

void ResultRecorder::flushRows() {
    // A failed write is not checked here: it sets the stream's error flag, which finish reads.
    if (pendingSize_ > 0) std::fwrite(pending_.data(), 1, pendingSize_, file_);
    pendingSize_ = 0;
}

bool ResultRecorder::record(const std::vector<double>& row, const std::vector<std::string>& cells) {
    if (file_ != nullptr) writeRow(row, cells);
    if (mat_ != nullptr) [[unlikely]]
        mat_->record(row, cells);
    last_ = row;
    if (!numbersOnly_) lastCells_ = cells;
    ++rows_;
    if (keep_) {
        kept_.push_back(row);
        if (!numbersOnly_) keptCells_.push_back(cells);
    }
    // Looks for the first non-finite value only; once its name is stored, later rows skip the
    // scan. The loop starts at 1 because row[0] is the time, and of several such values in a row
    // the leftmost is named.
    if (!sawNonFinite()) {
        for (size_t i = 1; i < row.size(); ++i) {
            if (std::isfinite(row[i])) continue;
            nonFiniteName_ = names_[i - 1];
            nonFiniteTime_ = row[0];
            nonFiniteValue_ = row[i];
            // The row has been written and kept by now, so the results include the one that stops
            // the run.
            if (settings_.stopOnNonFinite) return false;
            std::fprintf(settings_.warnings, "warning: %s\n", nonFiniteText().c_str());
            break;
        }
    }
    return true;
}

Results ResultRecorder::keptResults() const {
    Results results;
    results.names = names_;
    results.types = types_;
    results.rows = kept_;
    results.cells = keptCells_;
    return results;
}

std::string ResultRecorder::lastValueText(size_t column) const {
    // Needs a recorded row. Numbers sit one place further on, behind the time; a cell's index is
    // the number of Text columns before it, so with Text, Number, Text column 2 reads cell 1.
    if (kinds_[column] != CellKind::Text) return shortNumber(last_[column + 1]);
    size_t cell = 0;
    for (size_t i = 0; i < column; ++i) cell += kinds_[i] == CellKind::Text ? 1 : 0;
    return lastCells_[cell];
}

std::string ResultRecorder::nonFiniteText() const {
    // NaN is tested first, as it is not greater than 0 and would pass for -infinite.
    const char* value = std::isnan(nonFiniteValue_) ? "NaN" : nonFiniteValue_ > 0 ? "infinite" : "-infinite";
    return nonFiniteName_ + " became " + value + " at t = " + shortestNumber(nonFiniteTime_) + " s";
}

void ResultRecorder::finish() {
    if (mat_ != nullptr) mat_->finish();
    if (file_ == nullptr) return;
    flushRows();
    // The error flag has to be read before fclose ends the stream, and fclose can itself fail
    // while writing what stdio still holds.
    const bool failed = std::ferror(file_) != 0;
    const int closed = std::fclose(file_);
    // Cleared before the throw, so that the destructor does not close the file a second time.
    file_ = nullptr;
    if (failed || closed != 0) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
}

void copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) throw Failure("cannot read " + from + ": " + std::strerror(errno));
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        // fclose may change errno, so the reason is saved first.
        const int why = errno;
        std::fclose(in);
        throw Failure("cannot write " + to + ": " + std::strerror(why));
    }
    char buffer[1 << 16];
    size_t n = 0;
    bool written = true;
    while (written && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) written = std::fwrite(buffer, 1, n, out) == n;
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    if (std::fclose(out) != 0 || !written || readFailed)
        throw Failure("cannot write " + to + ": " + std::strerror(errno));
}

Results tableAsResults(const InputTable& table, const std::vector<size_t>* only) {
    Results results;
    std::vector<size_t> columns;
    for (size_t column = 0; column < table.names().size(); ++column) {
        // The result keeps the table's column order, whatever the order of only, and a column
        // listed twice appears once.
        if (only != nullptr && std::find(only->begin(), only->end(), column) == only->end()) continue;
        columns.push_back(column);
        results.names.push_back(table.names()[column]);
        // A text column is written as it was read: a Text column of ready cells.
        results.types.push_back({table.isText(column) ? VariableType::String : VariableType::Float64, false});
    }
    for (size_t row = 0; row < table.rows(); ++row) {
        std::vector<double> line{table.time(row)};
        std::vector<std::string> cells;
        for (size_t column : columns) {
            // The 0 holds a text column's place, so that line[i + 1] still belongs to names[i];
            // the text itself goes into cells.
            line.push_back(table.isText(column) ? 0.0 : table.value(row, column));
            if (table.isText(column)) cells.push_back(csvField(table.text(row, column)));
        }
        results.rows.push_back(std::move(line));
        results.cells.push_back(std::move(cells));
    }
    return results;
}

void copyCsvColumns(const std::string& from, const std::string& to, const std::vector<size_t>& columns) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw Failure("cannot read " + from + ": " + std::strerror(errno));
    std::string out;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // Blank lines are copied because they separate the blocks a plot selects by index; those
        // before the header do not count as the header.
        if (line.empty()) {
            out += '\n';
            continue;
        }
        const std::vector<std::string> fields = splitCsvFields(line, from);
        std::vector<std::string> kept{fields[0]};
        // Columns come out in the order given: 3 and 1 turn t,a,b,c into t,c,a. A row too short
        // for a column gets an empty field, written as "".
        for (size_t column : columns) kept.push_back(column < fields.size() ? fields[column] : "");
        if (header) {
            out += csvHeader(kept[0], std::vector<std::string>(kept.begin() + 1, kept.end()));
            header = false;
            continue;
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) out += ',';
            out += csvField(kept[i]);
        }
        out += '\n';
    }
    // Written only after the last line has been read, so a source that cannot be read leaves the
    // target untouched.
    writeTextFile(to, out);
}

std::string formatOpt(const ExperimentSettings& settings) {
    return "StartTime, " + shortestNumber(settings.startTime) + "\n" + "StopTime, " +
           shortestNumber(settings.stopTime) + "\n" + "StepSize, " + shortestNumber(settings.stepSize) + "\n" +
           "RelTol, " + shortestNumber(settings.relativeTolerance) + "\n";
}

void writeTextFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved before fclose can overwrite it. The message uses this value if the write failed, and
    // the one from fclose otherwise; fclose stands first in the condition so that the file is
    // closed in both cases.
    const int writeErrno = errno;
    if (std::fclose(file) != 0 || !written)
        throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeErrno));
}
