// Results in MATLAB v4 files, in the transposed layout that Modelica tools
// write and read ("binTrans"): the matrices Aclass, name, description,
// dataInfo, data_1 and data_2, in that order, little-endian.
//
//   Aclass       4 x 11 text: "Atrajectory", "1.1", "", "binTrans"
//   name         maxLength x n text, one column per variable, time first
//   description  maxLength x n text, likewise
//   dataInfo     4 x n int32, per variable (matrix, +-row, 0, -1 or 0): time
//                (0, 1, 0, -1), a data_1 entry (1, k, 0, 0), a data_2 entry
//                (2, k, 0, -1); a negative row stands for the negated values
//   data_1       n1 x 2 doubles: time and the variables that keep their value,
//                at the start and at the end of the run
//   data_2       n2 x points doubles: time and the other variables, one
//                column per output point
//
// data_2 comes last and a point is one column of it, so the file grows by one
// column per point; its column count and data_1's end column are written once
// the run is over.
#ifndef FMU_SIMULATOR_MAT_FILE_H
#define FMU_SIMULATOR_MAT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/files/results.h"

// A variable of a .mat file besides time: its name and description as the
// file shows them, and whether it keeps its value over the run (data_1).
struct MatVariable {
    std::string name;
    std::string description;
    bool fixed = false;
};

// Writes a .mat results file point by point, into PATH.partial-PID beside it,
// which becomes PATH when finish() completes it; a writer destroyed before
// then removes it, and so does SIGINT, SIGTERM or SIGHUP. Throws Failure
// naming PATH.
class MatWriter {
public:
    // timeDescription: time's description ("Time in [s]").
    MatWriter(const std::string& path, std::vector<MatVariable> variables, const std::string& timeDescription);
    ~MatWriter();
    MatWriter(const MatWriter&) = delete;
    MatWriter& operator=(const MatWriter&) = delete;

    // One output point: the time, then one value per variable, in their order.
    void append(const double* values);
    size_t points() const { return points_; }
    // Completes the counts and gives the file its name.
    void finish();

private:
    void writeFirstPoint(const double* values);
    void flush();
    void fail(const std::string& why);

    std::string target_;
    std::string path_;
    FILE* file_ = nullptr;
    bool finished_ = false;
    std::vector<MatVariable> variables_;
    std::vector<size_t> fixed_;   // positions in values (time first) of the data_1 rows after time
    std::vector<size_t> varied_;  // likewise of the data_2 rows after time
    std::vector<double> first_;   // the data_1 rows at the first point
    std::vector<double> last_;    // the data_1 rows at the latest point
    long stopColumnAt_ = 0;       // where data_1's end column lies
    long pointsAt_ = 0;           // where data_2's column count lies
    size_t points_ = 0;
    std::vector<unsigned char> pending_;  // points waiting to be written in one call
};

// What a recorder hands a .mat file: its rows and the cells of its Text
// columns, each value as the double the file holds. A Float64 is the double
// the FMU gave, a Float32 its exact widening, an integer or a Boolean its
// value; an array goes element by element (name[1], name[2,3], row-major). A
// String or Binary column is left out with a warning, and so is, once per
// variable, a 64-bit integer that no double holds exactly.
class MatRecorder {
public:
    // types: one per name, or none for columns of scalar Float64 values;
    // each type's variable, where set, gives the description, the unit, the
    // array's dimensions and whether it keeps its value.
    MatRecorder(const std::string& path, const std::vector<std::string>& names, const std::vector<ColumnType>& types,
                FILE* warnings);
    // row and cells as ResultRecorder::record takes them.
    void record(const std::vector<double>& row, const std::vector<std::string>& cells);
    void finish() { writer_->finish(); }

private:
    // How one column of the recorder's rows becomes values of the file.
    struct Column {
        std::string name;
        VariableType type = VariableType::Float64;
        CellKind kind = CellKind::Number;
        bool array = false;
        size_t cell = 0;       // its place among the Text columns
        size_t elements = 1;   // the values it gives the file
        bool written = true;   // false for a String or Binary
        bool warned = false;   // a 64-bit value beyond a double's was reported
        size_t firstName = 0;  // its first value's place among the file's variables
    };
    void inexact(Column& column, size_t element, const std::string& text, double held, double time);

    std::vector<Column> columns_;
    std::vector<std::string> elementNames_;
    std::vector<double> values_;  // the point being written: time first
    FILE* warnings_;
    std::unique_ptr<MatWriter> writer_;
};

// The names of an array's elements as Modelica tools give them, row-major:
// "a[1]", "a[2]" for one dimension, "m[1,1]", "m[1,2]", ... for more.
std::vector<std::string> elementNames(const std::string& name, const std::vector<uint64_t>& extents);

// A .mat results file as read: the variables' names (time first, as the file
// names it), and per variable its value at each point.
struct MatResults {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;  // per name, per point
};

// Whether a results file is read as a .mat: its name ends in .mat, in any case.
bool isMatPath(const std::string& path);

// Reads a .mat results file of the transposed layout; throws Failure naming
// source for anything else: another MAT version or layout, a matrix that does
// not fit the file, a dataInfo entry that points nowhere.
MatResults parseMatResults(const std::string& bytes, const std::string& source);
// The file at path, read whole; throws Failure naming it.
MatResults readMatResults(const std::string& path);

// The same results as the text of a CSV results file: "time" and the other
// names, then one line per point, each value in the shortest text that reads
// back as the same double. The elements of an array that textColumns keeps
// as text ("a[1]", "a[2]", ... of an `a` it names) become one cell of their
// values, each in the text its type reads exactly; so does a scalar column
// that textColumns names. Throws Failure naming source.
std::string matResultsAsCsv(const MatResults& results, const InputTable::TextColumns& textColumns,
                            const std::string& source);

#endif
