/*
 * Writes simulation results as a MATLAB v4 file in the layout of Modelica tools and reads such
 * files back. MatRecorder spreads each result row over the MAT variables and gives it as doubles
 * to MatWriter, which appends points to a partial file and, in finish, goes back to fill in the
 * point count and end values before renaming it to its target. The other way, parseMatResults
 * walks the matrices with MatReader and finds the values of each name through dataInfo, and
 * matResultsAsCsv turns them into CSV text with the elements of some arrays joined in one cell.
 */
#include "simulator/files/mat_file.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "simulator/files/archive.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// MAT v4 type codes: 1000 * byte order (0: little-endian) + 10 * element
// type + matrix kind (0: numbers, 1: text).
constexpr int32_t kDoubles = 0;
constexpr int32_t kInt32 = 20;
constexpr int32_t kText = 51;  // one byte per character
constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// Points are written in blocks of about this size.
constexpr size_t kPointBlock = 64 * 1024;

// Shifting gives the low byte first on a host of either byte order: 258 becomes 02 01 00 00.
void putInt32(std::vector<unsigned char>& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(bits >> shift));
}

void putDouble(unsigned char* out, double value) {
    // The file is little-endian, so a host of that order can copy the bytes as they are; out must
    // have room for 8.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);
    } else {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

void putDoubles(std::vector<unsigned char>& out, const std::vector<double>& values) {
    const size_t at = out.size();
    out.resize(at + 8 * values.size());
    for (size_t i = 0; i < values.size(); ++i) putDouble(out.data() + at + 8 * i, values[i]);
}

// A matrix's header: type, rows, columns, no imaginary part, the name's length with its NUL, the name.
void putHeader(std::vector<unsigned char>& out, int32_t type, int32_t rows, int32_t columns, const char* name) {
    putInt32(out, type);
    putInt32(out, rows);
    putInt32(out, columns);
    putInt32(out, 0);
    putInt32(out, static_cast<int32_t>(std::strlen(name) + 1));
    out.insert(out.end(), name, name + std::strlen(name) + 1);
}

// Texts as the columns of a text matrix, each padded with blanks to the longest.
void putTextColumns(std::vector<unsigned char>& out, const char* name, const std::vector<std::string>& texts) {
    // At least one row, even when all texts are empty. "time" and "x" give a 4 x 2 matrix whose
    // bytes are "time" and then "x" with three blanks.
    size_t longest = 1;
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    putHeader(out, kText, static_cast<int32_t>(longest), static_cast<int32_t>(texts.size()), name);
    for (const std::string& text : texts) {
        out.insert(out.end(), text.begin(), text.end());
        out.insert(out.end(), longest - text.size(), ' ');
    }
}

}  // namespace

MatWriter::MatWriter(const std::string& path, std::vector<MatVariable> variables, const std::string& timeDescription)
    : target_(path), path_(path + ".partial-" + std::to_string(::getpid())), variables_(std::move(variables)) {
    // Sizes are written as int32. With time counted in, this bound also keeps the 4 * count
    // numbers of dataInfo within that range.
    if (variables_.size() + 1 > static_cast<size_t>(kMaxCount) / 4)
        throw Failure("cannot write " + target_ + ": more variables than a .mat file holds");
    // Positions in the value array that append gets, where time is 0 and variable i is i + 1.
    // Their order is the row order in data_1 and data_2.
    for (size_t i = 0; i < variables_.size(); ++i) (variables_[i].fixed ? fixed_ : varied_).push_back(i + 1);
    // Registered before the file is created, so that it at no moment exists unregistered. The
    // failure paths below, finish and the destructor undo this with keepOnSignals.
    removeOnSignals(path_);
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        const int why = errno;
        keepOnSignals(path_);
        throw Failure("cannot write " + target_ + ": " + std::strerror(why));
    }

    std::vector<unsigned char> head;
    // Aclass: a 4 x 11 text matrix, stored column by column.
    const char* aclass[4] = {"Atrajectory", "1.1", "", "binTrans"};
    // Column by column the bytes start with 'A', '1', ' ', 'b', the first characters of the four
    // rows; 11 is the length of "Atrajectory", the longest.
    putHeader(head, kText, 4, 11, "Aclass");
    for (size_t column = 0; column < 11; ++column)
        for (const char* row : aclass) head.push_back(column < std::strlen(row) ? row[column] : ' ');

    std::vector<std::string> names{"time"}, descriptions{timeDescription};
    for (const MatVariable& variable : variables_) {
        names.push_back(variable.name);
        descriptions.push_back(variable.description);
    }
    putTextColumns(head, "name", names);
    putTextColumns(head, "description", descriptions);

    const auto count = static_cast<int32_t>(names.size());
    putHeader(head, kInt32, 4, count, "dataInfo");
    // Time's entry: matrix 0, row 1. Both data matrices hold time in their first row, and
    // parseMatResults reads matrix 0 as data_2.
    for (int32_t field : {0, 1, 0, -1}) putInt32(head, field);
    // Row 1 is time's in both matrices, and the increment comes before the use: a fixed, a varied
    // and another fixed variable get rows 2, 2 and 3. This must stay the order in which
    // writeFirstPoint and append lay out the values.
    int32_t fixedRow = 1, variedRow = 1;
    for (const MatVariable& variable : variables_) {
        putInt32(head, variable.fixed ? 1 : 2);
        putInt32(head, variable.fixed ? ++fixedRow : ++variedRow);
        putInt32(head, 0);
        putInt32(head, variable.fixed ? 0 : -1);
    }
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size()) {
        // The destructor does not run when a constructor throws, so the file is closed and removed
        // here, with errno saved before those calls.
        const int why = errno;
        std::fclose(file_);
        ::unlink(path_.c_str());
        keepOnSignals(path_);
        fail(std::strerror(why));
    }
    first_.resize(fixed_.size() + 1);
    last_.resize(fixed_.size() + 1);
    // append adds a whole point before it checks for a full block, so the buffer can exceed
    // kPointBlock by up to one point.
    pending_.reserve(kPointBlock + 8 * (varied_.size() + 1));
}

MatWriter::~MatWriter() {
    if (file_ != nullptr) std::fclose(file_);
    // Without a successful finish the partial file is removed, also where finish closed it but
    // could not rename it.
    if (!finished_) {
        ::unlink(path_.c_str());
        keepOnSignals(path_);
    }
}

void MatWriter::fail(const std::string& why) { throw Failure("cannot write " + target_ + ": " + why); }

// Runs with the first point, or from finish when there was none, since data_1 needs the start
// values. It notes the offsets of the two places finish fills in, and ends with the header of
// data_2: that matrix must be the last, because append adds its columns at the file's end.
void MatWriter::writeFirstPoint(const double* values) {
    first_[0] = values[0];
    for (size_t i = 0; i < fixed_.size(); ++i) first_[i + 1] = values[fixed_[i]];
    const auto rows1 = static_cast<int32_t>(first_.size());
    const auto rows2 = static_cast<int32_t>(varied_.size() + 1);
    const long at = std::ftell(file_);
    if (at < 0) fail(std::strerror(errno));
    std::vector<unsigned char> out;
    putHeader(out, kDoubles, rows1, 2, "data_1");
    putDoubles(out, first_);
    stopColumnAt_ = at + static_cast<long>(out.size());
    putDoubles(out, first_);                             // the end column, until the run is over
    pointsAt_ = at + static_cast<long>(out.size()) + 8;  // the column count, after type and rows
    putHeader(out, kDoubles, rows2, 0, "data_2");
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) fail(std::strerror(errno));
}

// values holds time and then one double per variable. Fixed ones are only remembered, as the
// newest may be the last; time and the varied ones go into pending_ as one column of data_2.
void MatWriter::append(const double* values) {
    if (points_ == 0) writeFirstPoint(values);
    if (points_ == static_cast<size_t>(kMaxCount))
        fail("a .mat file holds at most " + std::to_string(kMaxCount) + " output points");
    ++points_;
    last_[0] = values[0];
    for (size_t i = 0; i < fixed_.size(); ++i) last_[i + 1] = values[fixed_[i]];
    size_t at = pending_.size();
    pending_.resize(at + 8 * (varied_.size() + 1));
    putDouble(pending_.data() + at, values[0]);
    // at moves before each write because time took the first 8 bytes. Two varied variables make
    // points of 24 bytes, with their values at offsets 8 and 16.
    for (size_t position : varied_) putDouble(pending_.data() + (at += 8), values[position]);
    // Whole points are written: at 24 bytes each, the 2731st brings the buffer to 65544 bytes and
    // triggers the flush.
    if (pending_.size() >= kPointBlock) flush();
}

void MatWriter::flush() {
    if (!pending_.empty() && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size())
        fail(std::strerror(errno));
    pending_.clear();
}

void MatWriter::finish() {
    if (file_ == nullptr) return;
    if (points_ == 0) {
        // No point: time and the fixed values are unknown.
        const std::vector<double> unknown(variables_.size() + 1, std::numeric_limits<double>::quiet_NaN());
        writeFirstPoint(unknown.data());
        last_ = first_;
    }
    // The buffered points belong at the end of the file, so they go out before the position is
    // moved back.
    flush();
    std::vector<unsigned char> count;
    putInt32(count, static_cast<int32_t>(points_));
    std::vector<unsigned char> stop;
    putDoubles(stop, last_);
    const bool written = std::fseek(file_, pointsAt_, SEEK_SET) == 0 &&
                         std::fwrite(count.data(), 1, count.size(), file_) == count.size() &&
                         std::fseek(file_, stopColumnAt_, SEEK_SET) == 0 &&
                         std::fwrite(stop.data(), 1, stop.size(), file_) == stop.size();
    const int why = errno;
    const bool failed = std::ferror(file_) != 0;
    const int closed = std::fclose(file_);
    // Cleared before the checks that throw, or the destructor would close the file a second time.
    file_ = nullptr;
    if (!written || failed || closed != 0) fail(std::strerror(written ? errno : why));
    // Until this succeeds, a file already at the target keeps its contents.
    if (std::rename(path_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    finished_ = true;
    keepOnSignals(path_);
}

// Counts through the indices like an odometer: extents 2 and 3 give a[1,1], a[1,2], a[1,3],
// a[2,1], a[2,2], a[2,3]. matResultsAsCsv expects this order when it joins elements again.
std::vector<std::string> elementNames(const std::string& name, const std::vector<uint64_t>& extents) {
    uint64_t count = 1;
    for (uint64_t extent : extents) count *= extent;
    std::vector<std::string> names;
    // No extents leave count at 1, so they are checked apart; they and an extent of 0 give no
    // names.
    if (extents.empty() || count == 0) return names;
    std::vector<uint64_t> index(extents.size(), 1);
    for (uint64_t element = 0; element < count; ++element) {
        std::string text = name + "[";
        for (size_t d = 0; d < index.size(); ++d) {
            if (d > 0) text += ',';
            text += std::to_string(index[d]);
        }
        names.push_back(text + "]");
        // The last index runs fastest.
        for (size_t d = index.size(); d-- > 0;) {
            // From [1,3] the last index steps to 4, beyond extent 3, goes back to 1 and carries
            // into the first, giving [2,1].
            if (++index[d] <= extents[d]) break;
            index[d] = 1;
        }
    }
    return names;
}

namespace {

// What does not change over a run: constants and parameters, which the
// simulator sets before initialization alone.
bool keepsItsValue(const ScalarVariable& variable) {
    return variable.variability == "constant" || variable.variability == "fixed" || variable.variability == "tunable";
}

std::string describe(const ScalarVariable* variable) {
    if (variable == nullptr) return "";
    if (variable->unit.empty()) return variable->description;
    return variable->description + (variable->description.empty() ? "" : " ") + "[" + variable->unit + "]";
}

std::vector<uint64_t> extentsOf(const ScalarVariable& variable) {
    std::vector<uint64_t> extents;
    for (const Dimension& dimension : variable.dimensions) extents.push_back(dimension.size);
    return extents;
}

}  // namespace

// Lays out the MAT variables in column order, and an array's in element order; record fills
// values_ in the same order, so the two must change together.
MatRecorder::MatRecorder(const std::string& path, const std::vector<std::string>& names,
                         const std::vector<ColumnType>& types, FILE* warnings)
    : warnings_(warnings) {
    std::vector<MatVariable> variables;
    std::string left;
    size_t cell = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const ColumnType type = i < types.size() ? types[i] : ColumnType{};
        Column column;
        column.name = names[i];
        column.type = type.type;
        column.kind = type.kind();
        column.array = type.array;
        // Index into record's cells, which advances with every Text column, those left out of the
        // file included.
        column.cell = cell;
        if (column.kind == CellKind::Text) ++cell;
        column.written = type.type != VariableType::String && type.type != VariableType::Binary;
        column.firstName = variables.size();
        const ScalarVariable* variable = type.variable;
        if (!column.written) {
            left +=
                (left.empty() ? "" : ", ") + names[i] + " (" + typeName(type.type) + (type.array ? " array" : "") + ")";
            column.elements = 0;
        } else if (type.array) {
            // Without a model variable the extents are unknown and the array gets no elements, so
            // the loop below does not run and the null pointer is not dereferenced.
            const std::vector<std::string> elements =
                variable != nullptr ? elementNames(names[i], extentsOf(*variable)) : std::vector<std::string>{};
            column.elements = elements.size();
            for (const std::string& element : elements)
                variables.push_back({element, describe(variable), keepsItsValue(*variable)});
        } else {
            variables.push_back({names[i], describe(variable), variable != nullptr && keepsItsValue(*variable)});
        }
        columns_.push_back(column);
    }
    if (!left.empty())
        std::fprintf(warnings_, "warning: %s holds numbers only; left out: %s\n", path.c_str(), left.c_str());
    for (const MatVariable& variable : variables) elementNames_.push_back(variable.name);
    values_.resize(variables.size() + 1);
    writer_ = std::make_unique<MatWriter>(path, std::move(variables), "Time in [s]");
}

void MatRecorder::inexact(Column& column, size_t element, const std::string& text, double held, double time) {
    // One warning per column, for its first inexact value: an array does not warn for each element
    // or point.
    if (column.warned) return;
    column.warned = true;
    std::fprintf(warnings_, "warning: %s = %s at t = %s s is not exactly a double: the .mat file holds %s\n",
                 elementNames_[column.firstName + element].c_str(), text.c_str(), shortestNumber(time).c_str(),
                 exactNumber(held).c_str());
}

// row has a place for time and each column, Text ones included; cells has the Text columns alone.
// at runs over the MAT variables and advances only for what is written.
void MatRecorder::record(const std::vector<double>& row, const std::vector<std::string>& cells) {
    values_[0] = row[0];
    size_t at = 1;
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column& column = columns_[i];
        if (!column.written) continue;
        if (column.kind != CellKind::Text) {
            values_[at++] = row[i + 1];  // a Float32 already widened exactly
            continue;
        }
        // The cell as appendCell wrote it: the value, or the array's values
        // in quotes separated by blanks; each the text that reads back exactly.
        const std::string& text = cells[column.cell];
        // An array's cell is entered after its opening quote and left before the closing one, so
        // "1 2 3" is read as three words.
        const char* next = text.data() + (column.array ? 1 : 0);
        const char* end = text.data() + text.size() - (column.array ? 1 : 0);
        for (size_t element = 0; element < column.elements; ++element) {
            while (next < end && *next == ' ') ++next;
            const char* stop = next;
            while (stop < end && *stop != ' ') ++stop;
            double value = std::numeric_limits<double>::quiet_NaN();
            const std::string word(next, stop);
            if (column.type == VariableType::Int64) {
                int64_t integer = 0;
                std::from_chars(next, stop, integer);
                value = static_cast<double>(integer);
                // The cast back shows a loss: 9007199254740993 is held as 9007199254740992. The
                // bound comes first because the largest Int64 rounds up to 2^63, which int64_t
                // cannot hold, so that cast would be undefined.
                if (!(value < 9223372036854775808.0) || static_cast<int64_t>(value) != integer)
                    inexact(column, element, word, value, row[0]);
            } else if (column.type == VariableType::UInt64) {
                uint64_t integer = 0;
                std::from_chars(next, stop, integer);
                value = static_cast<double>(integer);
                if (!(value < 18446744073709551616.0) || static_cast<uint64_t>(value) != integer)
                    inexact(column, element, word, value, row[0]);
            } else if (column.type == VariableType::Float32) {
                // Rounded to a float first and then widened: "0.1" read straight as a double would
                // be another number.
                value = std::strtof(word.c_str(), nullptr);
            } else {
                value = std::strtod(word.c_str(), nullptr);
            }
            values_[at++] = value;
            next = stop;
        }
    }
    writer_->append(values_.data());
}

bool isMatPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return extension == ".mat";
}

namespace {

// One matrix of a MAT v4 file as found in its bytes.
struct Matrix {
    std::string name;
    int element = 0;  // 0 double, 1 single, 2 int32, 3 int16, 4 uint16, 5 uint8
    bool text = false;
    uint32_t rows = 0, columns = 0;
    // Points into the bytes given to MatReader, so a Matrix is usable only as long as they exist.
    const unsigned char* data = nullptr;

    double at(uint64_t index) const {
        // Elements are counted column by column, row r of column c at c * rows + r. The bytes are
        // put together one at a time, so neither alignment nor the host's byte order matters.
        const unsigned char* p = data + index * width(element);
        uint64_t bits = 0;
        for (size_t i = width(element); i-- > 0;) bits = bits << 8 | p[i];
        switch (element) {
            case 0:
                return std::bit_cast<double>(bits);
            case 1:
                return std::bit_cast<float>(static_cast<uint32_t>(bits));
            case 2:
                return static_cast<int32_t>(static_cast<uint32_t>(bits));
            case 3:
                // Narrowing to 16 bits before the signed cast keeps the sign: bytes FE FF are
                // 0xFFFE and give -2.
                return static_cast<int16_t>(static_cast<uint16_t>(bits));
            default:
                return static_cast<double>(bits);
        }
    }
    // Element `index` of a text matrix as a character: '?' for what no byte holds.
    char character(uint64_t index) const {
        const double code = at(index);
        // The range is checked before the cast, which is undefined for a double outside it; a NaN
        // fails the check and gives '?'.
        return code >= 0 && code < 256 ? static_cast<char>(static_cast<unsigned char>(code)) : '?';
    }
    // Column `column` of a text matrix, or its row `row`, without the blanks and NULs that pad it.
    std::string textColumn(uint32_t column) const {
        std::string out;
        for (uint32_t row = 0; row < rows; ++row) out += character(uint64_t{column} * rows + row);
        return trimmed(out);
    }
    std::string textRow(uint32_t row) const {
        std::string out;
        for (uint32_t column = 0; column < columns; ++column) out += character(uint64_t{column} * rows + row);
        return trimmed(out);
    }
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }
    static size_t width(int element) {
        static const size_t kWidths[] = {8, 4, 4, 2, 2, 1};
        return kWidths[element];
    }
};

// Steps through the matrices of a file held in memory. It keeps references, so the bytes and the
// source name must outlive it; at_ is the only thing that moves.
class MatReader {
public:
    MatReader(const std::string& bytes, const std::string& source) : bytes_(bytes), source_(source) {}

    [[noreturn]] void fail(const std::string& why) const { throw Failure(source_ + ": " + why); }

    bool atEnd() const { return at_ == bytes_.size(); }

    // Reads a header of five little-endian int32 (type, rows, columns, imaginary flag, name
    // length), the name and then the data. at_ advances only by what was found to fit in the bytes
    // left, so bytes_.size() - at_ does not wrap around.
    Matrix next() {
        if (bytes_.size() - at_ < 20) fail("the file ends inside a matrix header");
        int32_t header[5];
        for (int32_t& field : header) {
            uint32_t bits = 0;
            for (size_t i = 4; i-- > 0;) bits = bits << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
            field = static_cast<int32_t>(bits);
            at_ += 4;
        }
        const int32_t type = header[0];
        // The type is taken apart by digits: 51 is byte order 0, a required 0, element type 5 and
        // matrix kind 1.
        if (type < 0 || type > 9999 || type / 1000 > 4 || type / 100 % 10 != 0 || type / 10 % 10 > 5 || type % 10 > 2)
            fail("this is no MATLAB v4 file (a matrix of type " + std::to_string(type) + ")");
        if (type / 1000 != 0)
            fail(
                "a MATLAB v4 file of another byte order or number format, which is not read: only little-endian "
                "IEEE numbers");
        if (type % 10 == 2) fail("a sparse matrix, which results files do not hold");
        if (header[1] < 0 || header[2] < 0 || header[4] < 1) fail("a matrix header of negative sizes");
        if (header[3] != 0) fail("a matrix of complex numbers, which results files do not hold");
        Matrix matrix;
        matrix.element = type / 10 % 10;
        matrix.text = type % 10 == 1;
        matrix.rows = static_cast<uint32_t>(header[1]);
        matrix.columns = static_cast<uint32_t>(header[2]);
        const auto nameLength = static_cast<size_t>(header[4]);
        if (bytes_.size() - at_ < nameLength) fail("the file ends inside a matrix name");
        if (bytes_[at_ + nameLength - 1] != '\0') fail("a matrix name without its closing NUL");
        matrix.name = bytes_.substr(at_, nameLength - 1);
        at_ += nameLength;
        const uint64_t size = uint64_t{matrix.rows} * matrix.columns * Matrix::width(matrix.element);
        if (bytes_.size() - at_ < size)
            fail("the file ends inside the matrix " + printable(matrix.name) + " (" + std::to_string(matrix.rows) +
                 " x " + std::to_string(matrix.columns) + ")");
        matrix.data = reinterpret_cast<const unsigned char*>(bytes_.data()) + at_;
        at_ += static_cast<size_t>(size);
        return matrix;
    }

    // A matrix name for messages: its printable ASCII characters alone.
    static std::string printable(const std::string& name) {
        std::string out = "'";
        for (char ch : name.substr(0, 40)) out += ch >= 0x20 && ch < 0x7f ? ch : '?';
        out += '\'';
        return out;
    }

private:
    const std::string& bytes_;
    const std::string& source_;
    size_t at_ = 0;
};

}  // namespace

// Checks the leading Aclass, collects the four matrices it needs in whatever order they come, and
// then follows each name through dataInfo to a row of data_1 or data_2. The results hold the names
// in file order, time first, each with one value per point.
MatResults parseMatResults(const std::string& bytes, const std::string& source) {
    MatReader reader(bytes, source);
    // A MAT file of version 5 or later begins with 116 bytes of text.
    if (bytes.rfind("MATLAB", 0) == 0)
        reader.fail(
            "a MAT file of version 5 or later, which is not read: only MATLAB v4 results in the transposed "
            "layout of Modelica tools (Aclass with binTrans)");
    if (bytes.empty()) reader.fail("an empty file, no MATLAB v4 results");
    const Matrix aclass = reader.next();
    if (aclass.name != "Aclass" || !aclass.text || aclass.rows < 1 || aclass.textRow(0) != "Atrajectory")
        reader.fail("no results of Modelica tools: the first matrix is " + MatReader::printable(aclass.name) +
                    ", not an Aclass of \"Atrajectory\"");
    if (aclass.rows < 2 || aclass.textRow(1) != "1.1")
        reader.fail("Aclass gives the version '" + (aclass.rows < 2 ? "" : aclass.textRow(1)) +
                    "', not 1.1: only results with dataInfo are read");
    const std::string layout = aclass.rows < 4 ? "binNormal" : aclass.textRow(3);
    if (layout != "binTrans")
        reader.fail("Aclass gives the layout '" + layout +
                    "', which is not read: only the transposed layout (binTrans), one column per variable");

    std::optional<Matrix> name, dataInfo, data1, data2;
    while (!reader.atEnd()) {
        Matrix matrix = reader.next();
        std::optional<Matrix>* slot = matrix.name == "name"       ? &name
                                      : matrix.name == "dataInfo" ? &dataInfo
                                      : matrix.name == "data_1"   ? &data1
                                      : matrix.name == "data_2"   ? &data2
                                                                  : nullptr;
        if (slot == nullptr) continue;  // description, and what other tools add
        if (*slot) reader.fail("the matrix " + matrix.name + " is given twice");
        *slot = matrix;
    }
    for (const auto& [matrix, what] : {std::pair{&name, "name"}, std::pair{&dataInfo, "dataInfo"},
                                       std::pair{&data1, "data_1"}, std::pair{&data2, "data_2"}})
        if (!*matrix) reader.fail(std::string("there is no matrix ") + what);
    if (!name->text) reader.fail("the matrix name holds numbers, not text");
    if (dataInfo->text || data1->text || data2->text) reader.fail("dataInfo, data_1 or data_2 holds text");
    const uint32_t count = name->columns;
    if (count == 0) reader.fail("the matrix name names no variable");
    if (dataInfo->columns != count || dataInfo->rows < 2)
        reader.fail("dataInfo is " + std::to_string(dataInfo->rows) + " x " + std::to_string(dataInfo->columns) +
                    ", not 4 x " + std::to_string(count) + " for the " + std::to_string(count) + " names");
    const uint32_t points = data2->columns;
    // The fixed values are read from the first column, so there must be one.
    if (data1->rows > 0 && data1->columns == 0) reader.fail("data_1 has no column");
    // Aliases share rows: what is read grows with the names, each of which the file may point at one row.
    const uint64_t limit = 4 * uint64_t{bytes.size()} + 4096;
    // A file of 1000 bytes allows 8096 values: 100 names of 80 points pass, 100 of 81 do not. Both
    // factors are 32-bit, so the 64-bit product cannot overflow.
    if (uint64_t{count} * points > limit)
        reader.fail(std::to_string(count) + " variables of " + std::to_string(points) +
                    " points, more values than the file's size can hold apart from aliases");

    MatResults results;
    for (uint32_t column = 0; column < count; ++column) {
        std::string text = name->textColumn(column);
        if (text.empty()) reader.fail("variable " + std::to_string(column + 1) + " has no name");
        for (unsigned char ch : text)
            if (ch < 0x20 || ch == 0x7f)
                reader.fail("the name of variable " + std::to_string(column + 1) + " holds a control character");
        // The first row of dataInfo names the matrix, the second the row in it, with a sign.
        const double which = dataInfo->at(uint64_t{column} * dataInfo->rows);
        const double signedRow = dataInfo->at(uint64_t{column} * dataInfo->rows + 1);
        const double row = std::fabs(signedRow);
        const bool fixed = which == 1;
        const Matrix& data = fixed ? *data1 : *data2;
        if (which != 0 && which != 1 && which != 2)
            reader.fail("dataInfo of " + text + " names the matrix " + shortNumber(which) + ", not 0, 1 or 2");
        // Checked as a double before the cast to an integer: a fraction differs from its floor,
        // and so does a NaN, which neither of the first two comparisons catches.
        if (row < 1 || row > data.rows || row != std::floor(row))
            reader.fail("dataInfo of " + text + " names row " + shortNumber(signedRow) + " of data_" +
                        (fixed ? "1" : "2") + ", which has " + std::to_string(data.rows) + " rows");
        if (column == 0 && fixed) reader.fail("time, the first variable, lies in data_1, not data_2");
        const auto r = static_cast<uint64_t>(row) - 1;
        // A negative row is an alias with the sign turned: -3 gives the values of row 3 times -1.
        const double sign = signedRow < 0 ? -1 : 1;
        std::vector<double> values(points);
        // A fixed value is repeated for each point. In data_2 a column is a point: with 4 rows, r
        // = 1 and point 2, the value is element 9.
        for (uint32_t point = 0; point < points; ++point)
            values[point] = sign * (fixed ? data.at(r) : data.at(uint64_t{point} * data.rows + r));
        results.names.push_back(std::move(text));
        results.values.push_back(std::move(values));
    }
    const std::vector<double>& times = results.values[0];
    // Finiteness is checked before order, as a comparison with NaN would be false and let it
    // through. Equal times are allowed.
    for (uint32_t point = 0; point < points; ++point) {
        if (!std::isfinite(times[point]))
            reader.fail("the time of point " + std::to_string(point + 1) + " is not finite");
        if (point > 0 && times[point] < times[point - 1])
            reader.fail("the time decreases at point " + std::to_string(point + 1) + ", from " +
                        shortNumber(times[point - 1]) + " to " + shortNumber(times[point]));
    }
    return results;
}

MatResults readMatResults(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    return parseMatResults(bytes, path);
}

namespace {

// A value of a Text column as every type reads it exactly: an integer in its
// digits, which a 64-bit integer needs, other values in the shortest text of
// the double. 2^63 and 2^64 are written one less, as the largest Int64 and
// UInt64, which round to the same double: the value a 64-bit integer of the
// file most likely had, where its own digits would not be read at all.
void appendExactText(std::string& out, double value) {
    // A NaN differs from its floor, infinities lie outside the range and -0 would lose its sign as
    // an integer, so these go to appendNumber along with the fractions.
    if (value == std::floor(value) && value >= -9223372036854775808.0 && value <= 18446744073709551616.0 &&
        !(value == 0 && std::signbit(value))) {
        if (value == 9223372036854775808.0) {
            out += "9223372036854775807";
        } else if (value == 18446744073709551616.0) {
            out += "18446744073709551615";
        } else {
            char buffer[kNumberTextSize];
            // Fixed notation, as an exponent would end the digits for an integer parser: 1e15 is
            // written 1000000000000000.
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr);
        }
        return;
    }
    appendNumber(out, value);
}

// "a[2,3]": the base name and the indices, or false for any other name.
bool splitElementName(const std::string& name, std::string& base, std::vector<uint64_t>& index) {
    const size_t open = name.find('[');
    if (open == std::string::npos || open == 0 || name.back() != ']') return false;
    base = name.substr(0, open);
    index.clear();
    const char* p = name.data() + open + 1;
    const char* end = name.data() + name.size() - 1;
    while (true) {
        uint64_t value = 0;
        const auto [stop, error] = std::from_chars(p, end, value);
        // An empty place, as in "a[]" or "a[2,]", is an error, and 0 is refused because indices
        // count from 1.
        if (error != std::errc() || value == 0) return false;
        index.push_back(value);
        if (stop == end) return true;
        if (*stop != ',') return false;
        p = stop + 1;
    }
}

}  // namespace

// First groups the MAT variables into CSV columns, then writes one line per point. Each variable
// must have as many values as there are times, which parseMatResults ensures. Without textColumns
// each variable is a number column of its own.
std::string matResultsAsCsv(const MatResults& results, const InputTable::TextColumns& textColumns,
                            const std::string& source) {
    // The CSV's columns: each one MAT variable, or the elements of one array.
    struct Cell {
        std::string name;
        std::vector<size_t> variables;  // the MAT variables it holds
        bool text = false;
    };
    std::vector<Cell> cells;
    std::string base;
    std::vector<uint64_t> index, previous;
    for (size_t i = 1; i < results.names.size(); ++i) {
        const std::string& name = results.names[i];
        // Only an array whose base is a text column is joined; where the full name is one itself,
        // the variable stays on its own.
        const bool element =
            textColumns && splitElementName(name, base, index) && textColumns(base) && !textColumns(name);
        if (element) {
            // The index counts must agree as well, so a[1] and a[1,1] are not taken as one array.
            const bool continues = !cells.empty() && cells.back().name == base && index.size() == previous.size();
            if (!continues) {
                if (std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.name == base; }) !=
                    cells.end())
                    throw Failure(source + ": the elements of " + base + " are not given one after another");
                if (std::any_of(index.begin(), index.end(), [](uint64_t k) { return k != 1; }))
                    throw Failure(source + ": " + name + " is not the first element of " + base);
                cells.push_back({base, {i}, true});
            } else {
                // Row-major: one index up from the previous element's, those after it back at 1.
                bool follows = false;
                // The extents are not known here, so each possible successor is tried: after
                // a[1,3] both a[1,4] and a[2,1] are accepted.
                for (size_t k = index.size(); k-- > 0;) {
                    std::vector<uint64_t> next = previous;
                    ++next[k];
                    for (size_t j = k + 1; j < next.size(); ++j) next[j] = 1;
                    if (next == index) follows = true;
                }
                if (!follows)
                    throw Failure(source + ": " + name + " does not follow " + base + "'s element before it " +
                                  "in row-major order");
                cells.back().variables.push_back(i);
            }
            previous = index;
            continue;
        }
        // Emptied so that a[1] right after a plain variable "a" is not taken as its continuation:
        // the index counts then differ.
        previous.clear();
        cells.push_back({name, {i}, textColumns && textColumns(name)});
    }

    std::vector<std::string> names;
    for (const Cell& cell : cells) names.push_back(cell.name);
    std::string out = csvHeader("time", names);
    const size_t points = results.values[0].size();
    for (size_t point = 0; point < points; ++point) {
        appendNumber(out, results.values[0][point]);
        for (const Cell& cell : cells) {
            out += ',';
            if (!cell.text) {
                appendNumber(out, results.values[cell.variables[0]][point]);
                continue;
            }
            // The quotes keep the cell in one field and are dropped by splitCsvFields; an array's
            // values are separated by blanks, the form record reads too.
            out += '"';
            for (size_t k = 0; k < cell.variables.size(); ++k) {
                if (k > 0) out += ' ';
                appendExactText(out, results.values[cell.variables[k]][point]);
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}
