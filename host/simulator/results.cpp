/*
 * Builds the CSV and options files as complete strings in memory and writes each with a single
 * call. An input table is first turned into Results, so that both kinds of data share formatCsv.
 */
#include "results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure.h"

namespace {

// Doubles a quote inside the name: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.16g", value);
    return buffer;
}

}  // namespace

// One variable T with the row {0, 20.5} gives the lines "time","T" and 0,20.5. A row's own length
// decides its number of fields.
std::string formatCsv(const Results& results) {
    std::string out = quoted("time");
    // Appended piece by piece: "," + quoted(name) would insert at the front of
    // a temporary, where GCC 12 at -O3 sees a false overlap (-Wrestrict).
    for (const std::string& name : results.names) {
        out += ',';
        out += quoted(name);
    }
    out += "\n";
    for (const std::vector<double>& row : results.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ",";
            out += number(row[i]);
        }
        out += "\n";
    }
    return out;
}

void writeCsv(const std::string& path, const Results& results) { writeTextFile(path, formatCsv(results)); }

Results tableAsResults(const InputTable& table) {
    Results results;
    results.names = table.names();
    for (size_t row = 0; row < table.rows(); ++row) {
        // Time goes first, as formatCsv expects, although names leaves it out.
        std::vector<double> line{table.time(row)};
        for (size_t column = 0; column < table.names().size(); ++column) line.push_back(table.value(row, column));
        results.rows.push_back(std::move(line));
    }
    return results;
}

std::string formatOpt(const ExperimentSettings& settings) {
    return "StartTime, " + number(settings.startTime) + "\n" + "StopTime, " + number(settings.stopTime) + "\n" +
           "StepSize, " + number(settings.stepSize) + "\n" + "RelTol, " + number(settings.relativeTolerance) + "\n";
}

void writeTextFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved at once, because fclose may overwrite errno.
    const int writeErrno = errno;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // It also flushes buffered data, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written)
        throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeErrno));
}
