// Arbitrary bytes as a .mat results file: results in the transposed layout of
// Modelica tools, or a Failure naming the file. What is read, written again
// by our writer, reads back the same, bit for bit; and read as --compare reads
// it, through the CSV of the same values, it gives the same values again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "reader_fuzzing.h"
#include "simulator/files/input.h"
#include "simulator/files/mat_file.h"
#include "simulator/model/failure.h"

namespace {

bool sameValue(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// "fuzz.mat: ..." from the reader, "fuzz.mat:LINE: ..." from the CSV's.
bool namesFile(const Failure& e, const std::string& source) {
    return std::string(e.what()).rfind(source + ":", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source = "fuzz.mat";
    MatResults read;
    try {
        read = parseMatResults(std::string(reinterpret_cast<const char*>(data), size), source);
    } catch (const Failure& e) {
        check(namesFile(e, source), std::string("an error that does not name the file: ") + e.what());
        return 0;
    }
    check(!read.names.empty() && read.names.size() == read.values.size(), "names and values that do not match");
    const size_t points = read.values[0].size();
    for (const std::vector<double>& values : read.values) check(values.size() == points, "a variable of other points");

    // Written again, every variable in data_2, and read back.
    const std::string path = scratchFolder() + "/again.mat";
    {
        std::vector<MatVariable> variables;
        for (size_t i = 1; i < read.names.size(); ++i) variables.push_back({read.names[i], "", i % 2 == 0});
        MatWriter writer(path, variables, "");
        std::vector<double> point(read.names.size());
        for (size_t p = 0; p < points; ++p) {
            for (size_t i = 0; i < point.size(); ++i) point[i] = read.values[i][p];
            writer.append(point.data());
        }
        writer.finish();
    }
    const MatResults again = readMatResults(path);
    check(again.names.size() == read.names.size() && again.names[0] == "time", "names lost in writing");
    for (size_t i = 0; i < read.names.size(); ++i) {
        check(i == 0 || again.names[i] == read.names[i], "a name changed in writing: " + read.names[i]);
        for (size_t p = 0; p < points; ++p) {
            // A variable of data_1 keeps its first value.
            const double expected = i > 0 && i % 2 == 0 ? read.values[i][0] : read.values[i][p];
            check(sameValue(again.values[i][p], expected), "a value changed in writing: " + read.names[i]);
        }
    }

    // As --compare reads it.
    InputTable table;
    try {
        table = InputTable::parse(matResultsAsCsv(read, {}, source), source, InputTable::Cells::Results);
    } catch (const Failure& e) {
        check(namesFile(e, source), std::string("an error that does not name the file: ") + e.what());
        return 0;
    }
    check(table.rows() == points && table.names().size() + 1 == read.names.size(), "rows or columns lost as CSV");
    for (size_t p = 0; p < points; ++p) {
        check(sameValue(table.time(p), read.values[0][p]), "a time changed as CSV");
        for (size_t i = 0; i < table.names().size(); ++i) {
            check(table.names()[i] == read.names[i + 1], "a name changed as CSV: " + read.names[i + 1]);
            check(sameValue(table.value(p, i), read.values[i + 1][p]), "a value changed as CSV: " + read.names[i + 1]);
        }
    }
    return 0;
}
