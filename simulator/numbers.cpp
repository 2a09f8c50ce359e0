/*
 * Formats doubles into caller-owned or local buffers, the std::string helpers being built on
 * writeNumber or on snprintf with a fixed precision.
 */
#include "numbers.h"

#include <charconv>
#include <cstdio>

// std::to_chars writes no terminating zero, so callers must use the returned end, as appendNumber
// and shortestNumber do.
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
