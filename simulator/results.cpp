/*
 * Turns recorded rows into CSV text, either in one piece from a Results or streamed by a
 * ResultRecorder while a run goes on. The recorder formats rows into a buffer that is written out
 * in blocks, and it watches for the first non-finite value. Its finish() is where write errors
 * surface, so it belongs after the last record(). The remaining functions copy and write whole
 * files and throw Failure when that does not succeed.
 */
#include "results.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "failure.h"
#include "numbers.h"

namespace {

// A quote inside the name is doubled, so a"b becomes "a""b".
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

std::string csvHeader(const std::string& first, const std::vector<std::string>& names) {
    std::string out = quoted(first);
    // Appended piece by piece: "," + quoted(name) would insert at the front of
    // a temporary, where GCC 12 at -O3 sees a false overlap (-Wrestrict).
    for (const std::string& name : names) {
        out += ',';
        out += quoted(name);
    }
    out += "\n";
    return out;
}

// Builds the whole file in memory, unlike ResultRecorder, which holds about one block of text at a
// time.
std::string formatCsv(const Results& results) {
    std::string out = csvHeader("time", results.names);
    for (const std::vector<double>& row : results.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            appendNumber(out, row[i]);
        }
        out += '\n';
    }
    return out;
}

void writeCsv(const std::string& path, const Results& results) { writeTextFile(path, formatCsv(results)); }

ResultRecorder::ResultRecorder(std::vector<std::string> names, const std::string& csvPath,
                               const RecorderSettings& settings)
    : names_(std::move(names)), path_(csvPath), settings_(settings) {
    if (path_.empty()) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
    std::fputs(csvHeader("time", names_).c_str(), file_);
    // Room for a block plus one full row: the time and each name's value, each with a separator,
    // and the newline. As writeRow() leaves less than a block waiting, a row of the expected
    // length fits without a flush first.
    if (!settings_.printfRows) pending_.resize(kRowBlock + (names_.size() + 1) * (kNumberTextSize + 1) + 1);
}

ResultRecorder::~ResultRecorder() {
    // The file is still open here only if finish() was not called, as when an exception ends the
    // run. Errors are not reported on this path.
    if (file_ == nullptr) return;
    flushRows();
    std::fclose(file_);
}

void ResultRecorder::writeRow(const std::vector<double>& row) {
    // These rows bypass pending_, which stays empty, so the later flushes have nothing to write.
    if (settings_.printfRows) {
        for (size_t i = 0; i < row.size(); ++i) std::fprintf(file_, i > 0 ? ",%.16g" : "%.16g", row[i]);
        std::fputc('\n', file_);
        return;
    }
    // A row longer than the recorder was made for (more values than names)
    // still fits, after a write of what is waiting.
    if (pendingSize_ + row.size() * (kNumberTextSize + 1) + 1 > pending_.size()) {
        // Emptying the buffer may already make enough room; it grows only when the row alone is
        // larger than all of it.
        flushRows();
        if (row.size() * (kNumberTextSize + 1) + 1 > pending_.size())
            pending_.resize(row.size() * (kNumberTextSize + 1) + 1);
    }
    // Taken only after the possible resize, which can move the storage.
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
    // A failed write leaves the stream's error flag set, which finish() reads.
    if (pendingSize_ > 0) std::fwrite(pending_.data(), 1, pendingSize_, file_);
    pendingSize_ = 0;
}

// The row is written, counted and kept before it is checked, so the row that stops a run is itself
// part of the results.
bool ResultRecorder::record(const std::vector<double>& row) {
    if (file_ != nullptr) writeRow(row);
    last_ = row;
    ++rows_;
    if (keep_) kept_.push_back(row);
    // Once a name is stored, later rows skip the scan, so at most one value is reported per
    // recorder.
    if (!sawNonFinite()) {
        for (size_t i = 1; i < row.size(); ++i) {
            if (std::isfinite(row[i])) continue;
            // The time sits at index 0, so the value at index 3 belongs to names_[2].
            nonFiniteName_ = names_[i - 1];
            nonFiniteTime_ = row[0];
            nonFiniteValue_ = row[i];
            if (settings_.stopOnNonFinite) return false;
            std::fprintf(settings_.warnings, "warning: %s\n", nonFiniteText().c_str());
            break;
        }
    }
    return true;
}

std::string ResultRecorder::nonFiniteText() const {
    const char* value = std::isnan(nonFiniteValue_) ? "NaN" : nonFiniteValue_ > 0 ? "infinite" : "-infinite";
    return nonFiniteName_ + " became " + value + " at t = " + shortestNumber(nonFiniteTime_) + " s";
}

void ResultRecorder::finish() {
    if (file_ == nullptr) return;
    flushRows();
    // The error flag has to be read before fclose, which ends the stream. Closing can fail as
    // well, since it writes out what stdio still buffers.
    const bool failed = std::ferror(file_) != 0;
    const int closed = std::fclose(file_);
    // Reset before the throw, so that the destructor does not close the file a second time and
    // another finish() does nothing.
    file_ = nullptr;
    if (failed || closed != 0) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
}

void copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) throw Failure("cannot read " + from + ": " + std::strerror(errno));
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        // Saved because fclose may change errno before the message is built.
        const int why = errno;
        std::fclose(in);
        throw Failure("cannot write " + to + ": " + std::strerror(why));
    }
    char buffer[1 << 16];
    size_t n = 0;
    bool written = true;
    while (written && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) written = std::fwrite(buffer, 1, n, out) == n;
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    // fclose stands first in the condition so that it runs even when the copy has already failed.
    if (std::fclose(out) != 0 || !written || readFailed)
        throw Failure("cannot write " + to + ": " + std::strerror(errno));
}

Results tableAsResults(const InputTable& table) {
    Results results;
    results.names = table.names();
    for (size_t row = 0; row < table.rows(); ++row) {
        // Each line starts with its time, the row layout that formatCsv() expects.
        std::vector<double> line{table.time(row)};
        for (size_t column = 0; column < table.names().size(); ++column) line.push_back(table.value(row, column));
        results.rows.push_back(std::move(line));
    }
    return results;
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
    // Kept for the case of a short write, as the fclose below may overwrite errno. If only the
    // close fails, the message uses the errno of the close.
    const int writeErrno = errno;
    if (std::fclose(file) != 0 || !written)
        throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeErrno));
}
