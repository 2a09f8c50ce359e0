// What the fuzzers of the simulator's readers share: a check that stops the
// fuzzer with its reason, a private folder for the files they write, and a
// strict test of UTF-8.
#ifndef FMU_FUZZ_READER_FUZZING_H
#define FMU_FUZZ_READER_FUZZING_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator/files/archive.h"

// A finding: the reason on stderr, then abort, which libFuzzer reports with the input.
inline void check(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "reader fuzzer: %s\n", what.c_str());
    std::abort();
}

// A folder of this process's own for the files an input becomes, removed at exit.
inline const std::string& scratchFolder() {
    static const TempDir folder("reader-fuzz-");
    return folder.path();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "cannot write " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    check(std::fclose(file) == 0 && written, "cannot write " + path);
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF.
// With noControls, no C0 or C1 control character and no DEL either, '\n' aside.
inline bool isCleanUtf8(const std::string& text, bool noControls) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = bytes[i];
        size_t length = 1;
        unsigned long code = lead;
        if (lead >= 0x80) {
            if (lead >= 0xC2 && lead <= 0xDF)
                length = 2, code = lead & 0x1F;
            else if (lead >= 0xE0 && lead <= 0xEF)
                length = 3, code = lead & 0x0F;
            else if (lead >= 0xF0 && lead <= 0xF4)
                length = 4, code = lead & 0x07;
            else
                return false;
            if (i + length > text.size()) return false;
            for (size_t k = 1; k < length; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) return false;
                code = (code << 6) | (bytes[i + k] & 0x3F);
            }
            static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        }
        if (noControls && code != '\n' && (code < 0x20 || (code >= 0x7F && code <= 0x9F))) return false;
        i += length;
    }
    return true;
}

#endif
