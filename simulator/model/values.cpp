/*
 * Moves values of FMI types between text and the typed vectors of Values, and decides how a CSV
 * cell shows them. Going in, parseValues splits the text into words when more than one value is
 * wanted, and parseOne checks each word against its type before appending it to the one vector
 * that type uses. Going out, appendCell writes one element or a quoted list through appendElement,
 * which uses either the double's text or the type's own text from appendValueText. The switches
 * here have to agree on which vector belongs to which type, because an index only has meaning
 * within that vector.
 */
#include "simulator/model/values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// Splits at runs of spaces and tabs, so leading, trailing and doubled blanks give no empty words:
// " 1  2" gives "1" and "2". Blank text gives an empty list. A line break is not a separator and
// stays inside its word.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        const size_t end = text.find_first_of(" \t", i);
        found.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? text.size() : end;
    }
    return found;
}

// The range of an integer type, for messages and checks.
struct IntegerRange {
    // The lower bound is signed and the upper one unsigned because no single 64-bit type holds
    // both INT64_MIN and UINT64_MAX.
    int64_t min;
    uint64_t max;
};

IntegerRange rangeOf(VariableType type) {
    switch (type) {
        case VariableType::Int8:
            return {INT8_MIN, INT8_MAX};
        case VariableType::UInt8:
            return {0, UINT8_MAX};
        case VariableType::Int16:
            return {INT16_MIN, INT16_MAX};
        case VariableType::UInt16:
            return {0, UINT16_MAX};
        case VariableType::Int32:
            return {INT32_MIN, INT32_MAX};
        case VariableType::UInt32:
            return {0, UINT32_MAX};
        case VariableType::Int64:
            return {INT64_MIN, INT64_MAX};
        // UInt64 lands here, and so would a type that is not an integer; parseOne deals with those
        // before it asks for a range.
        default:
            return {0, UINT64_MAX};
    }
}

// Gives 0 to 15 for a hex digit in either case and -1 for any other character, which the caller
// has to test before combining digits.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Appends exactly one value to the vector of the type, or throws and appends nothing for this
// word. Integers of at most 32 bits go through a double; 64-bit ones are read digit by digit.
void parseOne(VariableType type, const std::string& word, const std::string& what, Values& out) {
    const auto refuse = [&](const std::string& expected) -> void {
        throw UsageError(what + ": '" + word + "' is not " + expected);
    };
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    switch (type) {
        case VariableType::Float64:
            out.floats.push_back(parseNumber(word, what));
            return;
        case VariableType::Float32: {
            // Read as a float, so that the value is the float nearest the text
            // (not the float nearest the double nearest it).
            char* stop = nullptr;
            // strtof sets errno on a range error but does not reset it on success, so an old
            // ERANGE would otherwise refuse a good number.
            errno = 0;
            const float value = std::strtof(begin, &stop);
            // ERANGE may also be reported for a subnormal result, which is still a usable float.
            // So 1e-40 is accepted, while 1e39 overflows to infinity and is refused.
            const bool inRange = errno != ERANGE || std::fpclassify(value) == FP_SUBNORMAL;
            // An empty word needs its own test, since strtof then stops at the start, which is
            // also the end. The isfinite test turns away "inf" and "nan", which strtof reads
            // without a range error.
            if (word.empty() || stop != end || !inRange || !std::isfinite(value)) refuse("a finite Float32 number");
            out.floats.push_back(value);
            return;
        }
        case VariableType::Boolean:
            if (word == "true" || word == "1")
                out.booleans.push_back(1);
            else if (word == "false" || word == "0")
                out.booleans.push_back(0);
            else
                refuse("true, false, 1 or 0");
            return;
        case VariableType::String:
            out.strings.push_back(word);
            return;
        case VariableType::Binary: {
            std::string bytes;
            // Tested before the loop, which reads digits in pairs: with an odd length, word[i + 1]
            // would run past the last digit. An empty word passes and gives a Binary of no bytes.
            if (word.size() % 2 != 0) refuse("bytes in hex");
            for (size_t i = 0; i < word.size(); i += 2) {
                const int high = hexDigit(word[i]);
                const int low = hexDigit(word[i + 1]);
                if (high < 0 || low < 0) refuse("bytes in hex");
                // The first digit of a pair is the high half: "7f" gives 7 * 16 + 15 = 127.
                bytes.push_back(static_cast<char>(high * 16 + low));
            }
            out.binaries.push_back(std::move(bytes));
            return;
        }
        case VariableType::Clock:
            // The refusal throws, so the return after it is not reached.
            refuse("a value a clock can be given");
            return;
        default:
            break;
    }
    const IntegerRange range = rangeOf(type);
    const std::string expected = type == VariableType::Int32
                                     ? "a 32-bit integer"
                                     : std::string("an integer of ") + typeName(type) + " (" +
                                           std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
    if (type != VariableType::Int64 && type != VariableType::UInt64) {
        // Exact in a double, and written as one may be ("1e3"), as FMI 2.0 Integer start values were.
        char* stop = nullptr;
        errno = 0;
        const double value = std::strtod(begin, &stop);
        // The comparison with floor refuses fractions such as 2.5. The range test has to come
        // before the casts below, because converting a double that the integer type cannot hold is
        // undefined. For UInt8, "1e2" gives 100 and "300" is refused.
        if (word.empty() || stop != end || errno == ERANGE || !std::isfinite(value) || value != std::floor(value) ||
            value < static_cast<double>(range.min) || value > static_cast<double>(range.max))
            refuse(expected);
        if (isSignedInteger(type))
            out.integers.push_back(static_cast<int64_t>(value));
        else
            out.unsignedIntegers.push_back(static_cast<uint64_t>(value));
        return;
    }
    // 64-bit integers in their decimal digits alone: a double would lose the last of them.
    if (type == VariableType::Int64) {
        int64_t value = 0;
        // from_chars skips no blanks and takes no plus sign or exponent, so "1e3" stops at the e
        // and is refused. A number too large, such as 9223372036854775808, comes back as an error,
        // not as a wrapped value.
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (word.empty() || stop != end || error != std::errc()) refuse(expected);
        out.integers.push_back(value);
    } else {
        uint64_t value = 0;
        // For an unsigned type from_chars does not recognise a minus sign, so "-1" is refused
        // instead of wrapping round to a huge number.
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (word.empty() || stop != end || error != std::errc()) refuse(expected);
        out.unsignedIntegers.push_back(value);
    }
}

}  // namespace

// Empties every vector whatever type was held. The vectors keep their capacity, so refilling the
// same object with as many values needs no new vector storage.
void Values::clear() {
    floats.clear();
    integers.clear();
    unsignedIntegers.clear();
    booleans.clear();
    strings.clear();
    binaries.clear();
}

// The index counts within the vector the type uses and is not checked here, so it must be below
// from.count(type). Float32 and Float64 share one vector, as do Boolean and Clock; mixing such
// types in one object would mix their numbering.
void Values::append(VariableType type, const Values& from, size_t index) {
    switch (type) {
        case VariableType::Float32:
        case VariableType::Float64:
            floats.push_back(from.floats[index]);
            return;
        case VariableType::Boolean:
        case VariableType::Clock:
            booleans.push_back(from.booleans[index]);
            return;
        case VariableType::String:
            strings.push_back(from.strings[index]);
            return;
        case VariableType::Binary:
            binaries.push_back(from.binaries[index]);
            return;
        default:
            if (isSignedInteger(type))
                integers.push_back(from.integers[index]);
            else
                unsignedIntegers.push_back(from.unsignedIntegers[index]);
    }
}

// Replaces in place and never grows the vector: `at` must already exist here just as `index` must
// exist in `from`. Neither is checked.
void Values::assign(VariableType type, size_t at, const Values& from, size_t index) {
    switch (type) {
        case VariableType::Float32:
        case VariableType::Float64:
            floats[at] = from.floats[index];
            return;
        case VariableType::Boolean:
        case VariableType::Clock:
            booleans[at] = from.booleans[index];
            return;
        case VariableType::String:
            strings[at] = from.strings[index];
            return;
        case VariableType::Binary:
            binaries[at] = from.binaries[index];
            return;
        default:
            if (isSignedInteger(type))
                integers[at] = from.integers[index];
            else
                unsignedIntegers[at] = from.unsignedIntegers[index];
    }
}

void parseValues(const ScalarVariable& variable, const std::string& text, size_t count, const std::string& what,
                 Values& out) {
    parseValues(variable.type, variable.name, text, count, what, out);
}

void parseValues(VariableType type, const std::string& name, const std::string& text, size_t count,
                 const std::string& what, Values& out) {
    // A String skips the splitting, so its blanks are kept and empty text is one empty string. An
    // array of strings is refused because nothing would show where one ends and the next begins.
    if (type == VariableType::String) {
        if (count != 1) throw UsageError(what + ": '" + name + "' is an array of strings, which one text cannot give");
        parseOne(type, text, what, out);
        return;
    }
    // A single value is taken whole instead of being split. That lets empty text through as one
    // Binary of no bytes, where words() would find nothing and the count would not match.
    const std::vector<std::string> found = count == 1 ? std::vector<std::string>{text} : words(text);
    if (found.size() != count)
        throw UsageError(what + ": '" + text + "' holds " + std::to_string(found.size()) + " values; '" + name +
                         "' has " + std::to_string(count));
    // Words are appended as they are read, so if the third of four is refused, the first two are
    // already in out when the exception leaves.
    for (const std::string& word : found) parseOne(type, word, what, out);
}

void appendValueText(std::string& out, VariableType type, const Values& values, size_t index) {
    char buffer[kNumberTextSize];
    switch (type) {
        case VariableType::Float64:
            appendNumber(out, values.floats[index]);
            return;
        case VariableType::Float32: {
            // The stored double came from a float, so narrowing it back loses nothing and lets the
            // shorter float text be written.
            const float value = static_cast<float>(values.floats[index]);
            out.append(buffer, writeFloat32(buffer, value));
            return;
        }
        case VariableType::Boolean:
        case VariableType::Clock:
            out += values.booleans[index] != 0 ? '1' : '0';
            return;
        case VariableType::String:
            out += values.strings[index];
            return;
        case VariableType::Binary: {
            static const char kHex[] = "0123456789abcdef";
            // The bytes are taken as unsigned char because a negative char would give a negative
            // index into kHex. Byte 175 gives 175 >> 4 = 10 and 175 & 15 = 15, so "af".
            for (unsigned char byte : values.binaries[index]) {
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
            return;
        }
        default:
            // The longest texts here are 20 characters, those of INT64_MIN with its sign and of
            // UINT64_MAX; the buffer must not become shorter than that.
            if (isSignedInteger(type))
                out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, values.integers[index]).ptr);
            else
                out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, values.unsignedIntegers[index]).ptr);
    }
}

double valueAsDouble(VariableType type, const Values& values, size_t index) {
    switch (type) {
        case VariableType::Float32:
        case VariableType::Float64:
            return values.floats[index];
        case VariableType::Boolean:
        case VariableType::Clock:
            return values.booleans[index] != 0 ? 1.0 : 0.0;
        // Text and bytes have no number to give, so the 0 is returned without looking at the
        // index.
        case VariableType::String:
        case VariableType::Binary:
            return 0.0;
        default:
            return isSignedInteger(type) ? static_cast<double>(values.integers[index])
                                         : static_cast<double>(values.unsignedIntegers[index]);
    }
}

CellKind cellKind(VariableType type, bool array) {
    // Comes before the type is looked at: even an array of Float64 is Text, since its cell is a
    // quoted list and not one number.
    if (array) return CellKind::Text;
    switch (type) {
        case VariableType::Float32:
            return CellKind::Float32;
        case VariableType::Int64:
        case VariableType::UInt64:
        case VariableType::String:
        case VariableType::Binary:
        case VariableType::Clock:
            return CellKind::Text;
        // Float64, Boolean and the integers of at most 32 bits. These are the types whose elements
        // appendElement writes as a double's text, so a change to one switch needs the same change
        // in the other.
        default:
            return CellKind::Number;
    }
}

CellKind cellKind(const ScalarVariable& variable) { return cellKind(variable.type, variable.isArray()); }

std::string cellRefusal(const ScalarVariable& variable) {
    // Tested before the array cases, so an array of clocks gets this reason as well. Callers tell
    // a usable variable by the empty string returned at the end.
    if (variable.type == VariableType::Clock) return "a Clock, which has no value a CSV cell can hold";
    if (variable.isArray() && variable.type == VariableType::String)
        return "a String array, which one CSV cell cannot hold";
    if (variable.isArray() && variable.type == VariableType::Binary)
        return "a Binary array, whose empty values one CSV cell of values separated by spaces cannot hold";
    return "";
}

namespace {

// One value of a cell: as its scalar column writes it.
void appendElement(std::string& out, VariableType type, const Values& values, size_t index) {
    switch (type) {
        case VariableType::Float64:
            appendNumber(out, values.floats[index]);
            return;
        case VariableType::Int64:
        case VariableType::UInt64:
        case VariableType::Float32:
        case VariableType::Binary:
            appendValueText(out, type, values, index);
            return;
        case VariableType::String: {
            const std::string& text = values.strings[index];
            // Checked before anything of this string is appended. The message quotes the text only
            // up to the break, so that it stays on one line itself.
            if (text.find_first_of("\r\n") != std::string::npos)
                throw Failure("the string '" + text.substr(0, text.find_first_of("\r\n")) +
                              "...' holds a line break, which a CSV line cannot hold");
            out += '"';
            // Doubles each quote inside the string: a"b becomes "a""b" with the outer quotes.
            for (char ch : text) {
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
            return;
        }
        default:
            // As FMI 2.0 results write an Integer or a Boolean: the double's text.
            appendNumber(out, valueAsDouble(type, values, index));
    }
}

}  // namespace

// For a scalar only `first` is used and `count` is ignored. cellRefusal is not consulted here, so
// callers have to ask it beforehand: the elements of a String array would bring their own quotes
// into the quoted list.
void appendCell(std::string& out, VariableType type, bool array, const Values& values, size_t first, size_t count) {
    if (!array) {
        appendElement(out, type, values, first);
        return;
    }
    out += '"';
    // The space goes before each element but the first, so the list has none at its end. With
    // first 4 and count 3 it writes values 4, 5 and 6; a count of 0 leaves just the two quotes.
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        appendElement(out, type, values, first + i);
    }
    out += '"';
}

bool sameValue(VariableType type, const Values& a, size_t i, const Values& b, size_t j) {
    switch (type) {
        case VariableType::Float32:
        case VariableType::Float64:
            // NaN does not equal itself, so two NaNs need the second test to count as the same.
            // Zero and negative zero are the same under ==.
            return a.floats[i] == b.floats[j] || (std::isnan(a.floats[i]) && std::isnan(b.floats[j]));
        case VariableType::Boolean:
        case VariableType::Clock:
            // Compares the stored bytes, which relies on booleans holding only 0 or 1: a 2 would
            // differ from a 1 here although both are written as 1.
            return a.booleans[i] == b.booleans[j];
        case VariableType::String:
            return a.strings[i] == b.strings[j];
        case VariableType::Binary:
            return a.binaries[i] == b.binaries[j];
        default:
            return isSignedInteger(type) ? a.integers[i] == b.integers[j]
                                         : a.unsignedIntegers[i] == b.unsignedIntegers[j];
    }
}
