/*
 * Each function formats into a 32-byte stack buffer and returns a copy.
 */
#include "numbers.h"

#include <charconv>
#include <cstdio>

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
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so result.ptr marks where the text ends.
    return std::string(buffer, result.ptr);
}
