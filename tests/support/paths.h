// Paths in the tests as the library sees them: UTF-8 text in the platform's
// form. std::filesystem does the platform's part, so the tests stay the same
// on POSIX and Windows; FMU_PLATFORM ("linux64" or "win64") comes from the
// build.
#ifndef FMU_TESTS_PATHS_H
#define FMU_TESTS_PATHS_H

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace paths {

namespace fs = std::filesystem;

inline constexpr const char* kPlatform = FMU_PLATFORM;
inline bool onWindows() { return std::string(kPlatform) == "win64"; }

inline std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline fs::path fromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The text with the platform's separator: "/" as it is on POSIX, "\" on Windows.
inline std::string native(std::string text) {
    if (fs::path::preferred_separator != '/') {
        for (char& c : text) {
            if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
        }
    }
    return text;
}

// The path as a file URI's path: forward slashes and, for a drive, one in
// front ("/C:/dir"), so that "file://" + it is a file URI with an empty authority.
inline std::string uriPath(const fs::path& path) {
    const std::u8string generic = path.generic_u8string();
    std::string text(generic.begin(), generic.end());
    return text.empty() || text[0] == '/' ? text : "/" + text;
}

// The working directory, or "<unknown>" when it cannot be had.
inline std::string currentDirectory() {
    std::error_code error;
    const fs::path path = fs::current_path(error);
    return error ? std::string("<unknown>") : utf8(path);
}
inline bool changeDirectory(const std::string& path) {
    std::error_code error;
    fs::current_path(fromUtf8(path), error);
    return !error;
}

// A new, empty folder in the temporary directory, removed with everything in
// it at the end; its path is canonical, in UTF-8.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& prefix) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && !error && path_.empty(); ++attempt) {
            const fs::path candidate = temporary / (prefix + std::to_string(random()));
            if (fs::create_directory(candidate, error) && !error) path_ = utf8(fs::canonical(candidate, error));
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(fromUtf8(path_), ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    // Empty when no folder could be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace paths

#endif
