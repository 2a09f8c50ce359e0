// What the call-sequence fuzzers of both faces read from the fuzzer's bytes:
// a reader that gives zeros once they run out, and the reals, value
// references and texts that hostile hosts pass.
#ifndef FMU_FUZZ_FUZZ_INPUT_H
#define FMU_FUZZ_FUZZ_INPUT_H

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace fuzz_input {

// The fuzzer's bytes, read front to back; zeros once they run out.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    double raw() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
};

const double kReals[] = {0.0,      1.0, -1.0,     0.5,       2.0,  20.0, 1e-13, -1e-13, 1e300, -1e300, DBL_MAX, DBL_MIN,
                         4.9e-324, NAN, INFINITY, -INFINITY, -0.0, 0.1,  1e-9,  100.0,  0.4,   1e6,    -5.0,    3.0};
constexpr size_t kRealCount = sizeof kReals / sizeof kReals[0];

inline double readReal(Reader& in) {
    const uint8_t b = in.byte();
    return b == 0xFF ? in.raw() : kReals[b % kRealCount];
}

// A value reference: small ones, the vector's length and just past it, and
// the extremes.
inline uint32_t readReference(Reader& in, uint32_t length) {
    const uint8_t b = in.byte();
    switch (b % 16) {
        case 12:
            return length;
        case 13:
            return length + 1;
        case 14:
            return UINT32_MAX;
        case 15:
            return b >= 128 ? 0x80000000u : in.u32();
        default:
            return b % 12;
    }
}

const char* const kTexts[] = {
    "",           "a",      "abc",
    "abcdef",     "logAll", "logError",
    "logFmiCall", "LogAll", "logAll ",
    "%s%n%d",     nullptr,  "a much longer text than any held before, to make the buffer grow past its size"};
constexpr size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

inline const char* readText(Reader& in) { return kTexts[in.byte() % kTextCount]; }

}  // namespace fuzz_input

#endif
