#include "simulator/model/numbers.h"

#include <dragonbox/dragonbox.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "simulator/model/failure.h"

namespace {

// The decimal digits of v written to end at `end`; their count.
int writeDigits(char* end, uint64_t v) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    // Eight digits at a time in 32 bits, which divide faster than 64.
    while (v >= 100000000) {
        uint32_t low = static_cast<uint32_t>(v % 100000000);
        v /= 100000000;
        for (int i = 0; i < 4; ++i) {
            const uint32_t pair = low % 100 * 2;
            low /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
    }
    uint32_t rest = static_cast<uint32_t>(v);
    while (rest >= 100) {
        const uint32_t pair = rest % 100 * 2;
        rest /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (rest >= 10) {
        *--p = kPairs[rest * 2 + 1];
        *--p = kPairs[rest * 2];
    } else {
        *--p = static_cast<char>('0' + rest);
    }
    return static_cast<int>(end - p);
}

// std::to_chars's shortest form from Dragonbox's shortest digits: the fixed
// form (printf's %f) where it is no longer than the scientific one (%e, two
// exponent digits at least), else the scientific one. Zero, the non-finite and
// fixed forms whose digits end in zeros that the value itself does not have (a
// double from 2^53, a float from 2^24, which to_chars writes in full) go
// through std::to_chars itself.
template <typename Float>
char* writeShortest(char* out, Float value) {
    constexpr Float kExactIntegers = sizeof(Float) == 8 ? 9007199254740992.0 : 16777216.0f;
    if (value == 0 || !std::isfinite(value)) return std::to_chars(out, out + kNumberTextSize, value).ptr;
    const auto decimal = jkj::dragonbox::to_decimal(value);  // significand × 10^exponent
    char buffer[20];
    const int n = writeDigits(buffer + sizeof buffer, decimal.significand);
    const char* digits = buffer + sizeof buffer - n;
    const int exponent = decimal.exponent;
    const int scientificExponent = exponent + n - 1;
    const int magnitude = scientificExponent < 0 ? -scientificExponent : scientificExponent;
    const int scientificLength = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0 ? n + exponent : n + exponent > 0 ? n + 1 : 2 - exponent;
    const bool fixed = fixedLength <= scientificLength;
    if (fixed && exponent > 0 && std::fabs(value) >= kExactIntegers)
        return std::to_chars(out, out + kNumberTextSize, value).ptr;
    if (decimal.is_negative) *out++ = '-';
    if (fixed) {
        if (exponent >= 0) {  // 1200
            for (int i = 0; i < n; ++i) out[i] = digits[i];
            for (int i = 0; i < exponent; ++i) out[n + i] = '0';
            return out + n + exponent;
        }
        if (n + exponent > 0) {  // 12.5
            const int whole = n + exponent;
            for (int i = 0; i < whole; ++i) out[i] = digits[i];
            out[whole] = '.';
            for (int i = whole; i < n; ++i) out[i + 1] = digits[i];
            return out + n + 1;
        }
        const int zeros = -exponent - n;  // 0.0125
        out[0] = '0';
        out[1] = '.';
        for (int i = 0; i < zeros; ++i) out[2 + i] = '0';
        for (int i = 0; i < n; ++i) out[2 + zeros + i] = digits[i];
        return out + 2 + zeros + n;
    }
    *out++ = digits[0];  // 1.25e-07, 1e+300
    if (n > 1) {
        *out++ = '.';
        for (int i = 1; i < n; ++i) *out++ = digits[i];
    }
    *out++ = 'e';
    *out++ = scientificExponent < 0 ? '-' : '+';
    if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
    *out++ = static_cast<char>('0' + magnitude / 10 % 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
    return out;
}

}  // namespace

char* writeNumber(char* out, double value) { return writeShortest(out, value); }

char* writeFloat32(char* out, float value) { return writeShortest(out, value); }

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
