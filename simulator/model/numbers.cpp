#include "simulator/model/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "simulator/model/failure.h"

char* writeNumber(char* out, double value) { return std::to_chars(out, out + kNumberTextSize, value).ptr; }

char* writeNumber16g(char* out, double value) {
    const int written = std::snprintf(out, kNumberTextSize, "%.16g", value);
    return out + written;
}

void appendNumber(std::string& text, double value) {
    char buffer[kNumberTextSize];
    text.append(buffer, writeNumber(buffer, value));
}

std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string exactNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string shortestNumber(double value) {
    char buffer[kNumberTextSize];
    return std::string(buffer, writeNumber(buffer, value));
}

double parseNumber(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // A subnormal value is a double like any other, though strtod says ERANGE
    // for it: what results files hold (5e-324) is read back.
    const bool inRange = errno != ERANGE || std::fpclassify(value) == FP_SUBNORMAL;
    if (text.empty() || end != begin + text.size() || !inRange || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a finite number");
    return value;
}
