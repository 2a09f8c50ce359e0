#include "simulator/files/archive.h"

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "simulator/model/failure.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removal from a signal handler may use system calls only: no allocation, no
// stdio, no directory streams.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];
bool handlersSet = false;
// A temporary folder and the partial output files beside their targets; an
// empty slot is free. Changed only with the signals blocked.
constexpr size_t kSignalPaths = 4;
char signalPaths[kSignalPaths][4096];

void removeTreeAt(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 64) return;
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[4096];
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
            unsigned short length = 0;
            std::memcpy(&length, buffer + offset + 16, sizeof length);
            const char* entry = buffer + offset + 19;
            if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) removeTreeAt(dir, entry, depth + 1);
            offset += length;
        }
    }
    ::close(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void removeAndRaise(int signal) {
    const int saved = errno;
    for (const char* path : signalPaths)
        if (path[0] != '\0') removeTreeAt(AT_FDCWD, path, 0);
    errno = saved;
    // The default action ends the process with the signal, as the sender expects.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Runs change with the signals held back, so that a handler never sees half a path.
template <typename Change>
void withSignalsBlocked(Change change) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    change();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Splits an entry name into its path components, refusing any that could
// leave the target directory.
std::vector<std::string> safeComponents(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        throw Failure("the archive has an unsafe entry name: " + name);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") throw Failure("the archive has an unsafe entry name: " + name);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure("cannot create " + path + ": " + std::strerror(errno));
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure("cannot create directory " + path + ": a file is in the way");
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw Failure("cannot create a temporary directory " + pattern + ": " + std::strerror(errno));
    path_ = buffer.data();
}

TempDir::~TempDir() {
    if (onSignals_) keepOnSignals(path_);
    ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::removeOnSignals() {
    ::removeOnSignals(path_);
    onSignals_ = true;
}

void removeOnSignals(const std::string& path) {
    if (path.empty() || path.size() >= sizeof signalPaths[0]) return;  // mkdtemp's names are far shorter
    withSignalsBlocked([&] {
        for (char* slot : signalPaths) {
            if (slot[0] != '\0') continue;
            std::memcpy(slot, path.c_str(), path.size() + 1);
            break;
        }
        if (handlersSet) return;
        struct sigaction action {};
        action.sa_handler = removeAndRaise;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
        handlersSet = true;
    });
}

void keepOnSignals(const std::string& path) {
    withSignalsBlocked([&] {
        bool any = false;
        for (char* slot : signalPaths) {
            if (path == slot) slot[0] = '\0';
            any = any || slot[0] != '\0';
        }
        // The last one gone: the signals end the process as they did before.
        if (any || !handlersSet) return;
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
        handlersSet = false;
    });
}

void unpackArchive(const std::string& archivePath, const std::string& dir, const UnpackLimits& limits) {
    struct stat info;
    if (::stat(archivePath.c_str(), &info) != 0)
        throw Failure("cannot open " + archivePath + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw Failure(archivePath + " is a directory, not an FMU");

    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        if (code == ZIP_ER_NOZIP) throw Failure(archivePath + " is not a zip archive");
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Failure("cannot open " + archivePath + ": " + why);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0) throw Failure(archivePath + " is an empty archive");
    if (static_cast<uint64_t>(count) > limits.maxEntries)
        throw Failure(archivePath + " has " + std::to_string(count) + " entries, more than the limit of " +
                      std::to_string(limits.maxEntries) + " (--max-archive-entries)");
    // What the entries say they hold, before anything is written; while
    // writing, no entry may exceed what it said.
    uint64_t total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t entry;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &entry) != 0 ||
            (entry.valid & ZIP_STAT_SIZE) == 0)
            throw Failure(archivePath + ": cannot read entry " + std::to_string(index) + ": " +
                          zip_strerror(archive.get()));
        total += std::min<uint64_t>(entry.size, limits.maxBytes + 1);
        if (total > limits.maxBytes)
            throw Failure(archivePath + " would unpack to more than the limit of " + std::to_string(limits.maxBytes) +
                          " bytes (--max-unpacked-size)");
    }

    std::vector<char> buffer(1 << 16);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto i = static_cast<zip_uint64_t>(index);
        zip_stat_t entry;
        if (zip_stat_index(archive.get(), i, 0, &entry) != 0 || (entry.valid & ZIP_STAT_NAME) == 0)
            throw Failure(archivePath + ": cannot read entry " + std::to_string(index) + ": " +
                          zip_strerror(archive.get()));
        const std::string name = entry.name;
        const std::vector<std::string> parts = safeComponents(name);
        if ((entry.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && entry.encryption_method != ZIP_EM_NONE)
            throw Failure(archivePath + ": entry " + name + " is encrypted");
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            throw Failure(archivePath + ": entry " + name + " is a symbolic link");

        const bool isDirectory = name.back() == '/';
        std::string path = dir;
        for (size_t p = 0; p < parts.size(); ++p) {
            path += "/" + parts[p];
            if (p + 1 < parts.size() || isDirectory) makeDirectory(path);
        }
        if (isDirectory || parts.empty()) continue;

        std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive.get(), i, 0));
        if (!source) throw Failure(archivePath + ": cannot read " + name + ": " + zip_strerror(archive.get()));
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) {
            if (errno == EEXIST) throw Failure(archivePath + ": entry " + name + " appears twice");
            throw Failure("cannot create " + path + ": " + std::strerror(errno));
        }
        uint64_t written = 0;
        while (true) {
            const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
            if (n < 0) {
                const std::string why = zip_file_strerror(source.get());
                ::close(out);
                throw Failure(archivePath + ": cannot read " + name + ": " + why);
            }
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            if (written > entry.size) {
                ::close(out);
                throw Failure(archivePath + ": entry " + name + " holds more than the " + std::to_string(entry.size) +
                              " bytes it declares");
            }
            if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
                const std::string why = std::strerror(errno);
                ::close(out);
                throw Failure("cannot write " + path + ": " + why);
            }
        }
        if (::close(out) != 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    }
}
