/*
 * Converts FMI values between text and typed vectors. parseValues splits a text into words and
 * hands each to parseOne, which checks it against the type and appends it to the matching vector
 * of a Values; appendValueText and valueAsDouble go the other way, from a type and an index. The
 * type is not stored with the values, so the caller must pass the same one each time, and the
 * switches here must agree on which vector a type uses.
 */
#include "values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "failure.h"
#include "numbers.h"
#include "options.h"

namespace {

// Runs of blanks count as one separator and no word is ever empty, so "  1   2 " gives two words
// and a blank text gives none.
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
    // A signed minimum and an unsigned maximum, because no single 64-bit type holds both INT64_MIN
    // and UINT64_MAX.
    int64_t min;
    uint64_t max;
};

// The default stands for UInt64, so only integer types may be passed; parseOne deals with the
// others before it calls this.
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
        default:
            return {0, UINT64_MAX};
    }
}

// -1 marks a character that is no hex digit in either case, which parseOne refuses.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Appends exactly one value to out or throws with out unchanged, since each case checks the word
// before its push_back.
void parseOne(VariableType type, const std::string& word, const std::string& what, Values& out) {
    // Throws on each call, so the code that follows a call is never reached with a bad word.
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
            errno = 0;
            const float value = std::strtof(begin, &stop);
            // stop short of end means trailing text, as in "1.5x"; strtof also reads "inf" and
            // "nan", which isfinite refuses.
            if (word.empty() || stop != end || errno == ERANGE || !std::isfinite(value))
                refuse("a finite Float32 number");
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
            // An odd length is refused before the loop, which reads two digits at a time. "0aff"
            // gives the bytes 10 and 255, and an empty word gives a value of no bytes.
            if (word.size() % 2 != 0) refuse("bytes in hex");
            for (size_t i = 0; i < word.size(); i += 2) {
                const int high = hexDigit(word[i]);
                const int low = hexDigit(word[i + 1]);
                if (high < 0 || low < 0) refuse("bytes in hex");
                bytes.push_back(static_cast<char>(high * 16 + low));
            }
            out.binaries.push_back(std::move(bytes));
            return;
        }
        case VariableType::Clock:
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
        // For UInt8, "2.5e2" is 250 and accepted, "2.5" fails the floor test and "256" the range
        // test. The range test must come before the casts below, which are undefined for a value
        // the target type cannot hold.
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
        // from_chars takes neither leading blanks nor a plus sign and reports overflow through
        // error, so a value out of range is refused, not wrapped.
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (word.empty() || stop != end || error != std::errc()) refuse(expected);
        out.integers.push_back(value);
    } else {
        uint64_t value = 0;
        // For an unsigned type from_chars does not read a minus sign, so "-1" is refused.
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (word.empty() || stop != end || error != std::errc()) refuse(expected);
        out.unsignedIntegers.push_back(value);
    }
}

}  // namespace

// Types that share a vector share a count: after two Int8 values and one Int32 value, either type
// gives 3. The result is right only while the object holds a single type.
size_t Values::count(VariableType type) const {
    switch (type) {
        case VariableType::Float32:
        case VariableType::Float64:
            return floats.size();
        case VariableType::Boolean:
        case VariableType::Clock:
            return booleans.size();
        case VariableType::String:
            return strings.size();
        case VariableType::Binary:
            return binaries.size();
        default:
            return isSignedInteger(type) ? integers.size() : unsignedIntegers.size();
    }
}

void Values::clear() {
    floats.clear();
    integers.clear();
    unsignedIntegers.clear();
    booleans.clear();
    strings.clear();
    binaries.clear();
}

// index is not checked and must be below from.count(type). It is a position in the vector for that
// type, not among all values of from.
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

void parseValues(const ScalarVariable& variable, const std::string& text, size_t count, const std::string& what,
                 Values& out) {
    // Strings bypass the splitting below, since blanks belong to the value.
    if (variable.type == VariableType::String) {
        if (count != 1)
            throw UsageError(what + ": '" + variable.name + "' is an array of strings, which one text cannot give");
        parseOne(variable.type, text, what, out);
        return;
    }
    // A single value takes the text unsplit, so "1 2" for one Boolean is refused by parseOne as
    // one bad word, not by the count below.
    const std::vector<std::string> found = count == 1 ? std::vector<std::string>{text} : words(text);
    if (found.size() != count)
        throw UsageError(what + ": '" + text + "' holds " + std::to_string(found.size()) + " values; '" +
                         variable.name + "' has " + std::to_string(count));
    // If a later word is refused, the values before it are already in out.
    for (const std::string& word : found) parseOne(variable.type, word, what, out);
}

void appendValueText(std::string& out, VariableType type, const Values& values, size_t index) {
    char buffer[kNumberTextSize];
    switch (type) {
        case VariableType::Float64:
            appendNumber(out, values.floats[index]);
            return;
        case VariableType::Float32: {
            // Narrowed so that to_chars seeks the shortest text for a float: the Float32 nearest
            // 0.1 is held as about 0.10000000149 and is written "0.1".
            const float value = static_cast<float>(values.floats[index]);
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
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
            // unsigned char keeps byte >> 4 within 0 to 15, a valid index into kHex. The byte 0x0A
            // gives "0a", which parseOne reads back.
            for (unsigned char byte : values.binaries[index]) {
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
            return;
        }
        default:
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
        case VariableType::String:
        case VariableType::Binary:
            return 0.0;
        default:
            // Just above 2^53 doubles are 2 apart, so 9007199254740993 becomes 9007199254740992.
            return isSignedInteger(type) ? static_cast<double>(values.integers[index])
                                         : static_cast<double>(values.unsignedIntegers[index]);
    }
}

// The test lists what is left out, so a type added to VariableType counts as recordable until it
// is named here. 64-bit integers are out because a double holds each of them exactly only up to
// 2^53, and clocks are out although their values share the vector of the Booleans.
bool recordable(const ScalarVariable& variable) {
    return !variable.isArray() && variable.type != VariableType::Int64 && variable.type != VariableType::UInt64 &&
           variable.type != VariableType::String && variable.type != VariableType::Binary &&
           variable.type != VariableType::Clock;
}
