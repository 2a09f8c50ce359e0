/*
 * Reads zip archives, into memory by name prefix or onto disk, and removes temporary paths when
 * their owner goes or a signal ends the process. Both readers open the archive through
 * openArchive, judge the sizes entries declare against the limits, then hold the bytes they read
 * to those sizes. unpackArchive makes three passes over one open archive: it plans from the
 * metadata, compares repeated files, and then writes. The signal handler shares the table
 * signalPaths with removeOnSignals and keepOnSignals; the handlers go in with the first path and
 * come out with the last.
 */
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "simulator/model/failure.h"

namespace {

// Called by nftw for each entry. A nonzero return stops the walk, so the first entry that cannot
// be removed ends it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removal from a signal handler may use system calls only: no allocation, no
// stdio, no directory streams.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before, by its index in kSignals; meaningful while handlersSet is true.
struct sigaction previous[std::size(kSignals)];
bool handlersSet = false;
// A temporary folder and the partial output files beside their targets; an
// empty slot is free. Changed only with the signals blocked.
constexpr size_t kSignalPaths = 4;
// The first byte alone tells whether a slot is free, so clearing that byte releases it.
char signalPaths[kSignalPaths][4096];

// Removes name, relative to the open directory parent, with what it holds. Working from
// descriptors means no longer path has to be built for the entries below, which would need memory.
void removeTreeAt(int parent, const char* name, int depth) {
    // A plain unlinkat removes files and links; on Linux a directory answers EISDIR, the one case
    // that goes on. The depth bound limits the stack and the descriptors, since each level holds a
    // 4096-byte buffer and an open directory.
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 64) return;
    // O_NOFOLLOW keeps the walk inside the tree if the name has become a link since the call
    // above.
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[4096];
    while (true) {
        // Returns the number of bytes filled with records, 0 at the end of the directory and a
        // negative number on error.
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        // Records vary in length, so each one's own length leads to the next: with a length of 24
        // at offset 0, the name starts at 19 and the next record at 24.
        for (long offset = 0; offset < n;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
            unsigned short length = 0;
            std::memcpy(&length, buffer + offset + 16, sizeof length);
            const char* entry = buffer + offset + 19;
            // Without skipping these two, the recursion would enter the same directory again or
            // climb to its parent.
            if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) removeTreeAt(dir, entry, depth + 1);
            offset += length;
        }
    }
    ::close(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The signal is blocked while its handler runs, so the raise at the end stays pending and takes
// effect when the handler returns.
void removeAndRaise(int signal) {
    // The removal calls overwrite errno, which the interrupted code may be about to read.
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
    // The earlier mask is put back whole instead of unblocking the three signals, so one that the
    // caller had blocked stays blocked.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // change must not throw, because the mask is restored after it returns. Both callers just
    // compare and copy bytes and call sigaction.
    change();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// zip_discard closes the archive without writing anything back, which suits one opened read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// Entry handles live in scopes inside the archive pointer's, so they are closed before the archive
// is.
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Splits an entry name into its path components, refusing any that could
// leave the target directory.
std::vector<std::string> safeComponents(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        throw Failure("the archive has an unsafe entry name: " + name);
    // Empty and "." components are dropped, so "a//b", "a/./b" and "a/b" all give a, b. That lets
    // unpackArchive recognise one path under different spellings.
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= admits start == size, reached after a trailing slash: "bin/" yields "bin", then an
    // empty part that is dropped, and the loop ends as no slash is found.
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
    // An existing directory is no error, as many entries share their parents; what exists is
    // checked next.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure("cannot create " + path + ": " + std::strerror(errno));
    // lstat does not follow links, so a link to a directory is refused too and nothing is written
    // through it.
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure("cannot create directory " + path + ": a file is in the way");
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // An empty TMPDIR counts as unset; otherwise the pattern would point at the root directory.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in a null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw Failure("cannot create a temporary directory " + pattern + ": " + std::strerror(errno));
    path_ = buffer.data();
}

// Gives the signal slot back, then deletes the tree. FTW_DEPTH visits contents before their
// folder, because remove takes a folder only when it is empty. FTW_PHYS has links removed
// themselves instead of followed. Errors are ignored, as a destructor has nobody to tell.
TempDir::~TempDir() {
    if (onSignals_) keepOnSignals(path_);
    ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The :: picks the free function over this member of the same name. The flag then tells the
// destructor that there is a slot to give back.
void TempDir::removeOnSignals() {
    ::removeOnSignals(path_);
    onSignals_ = true;
}

void removeOnSignals(const std::string& path) {
    // The size must stay below 4096 to leave room for the null byte, so 4095 bytes is the longest
    // path recorded.
    if (path.empty() || path.size() >= sizeof signalPaths[0]) return;  // mkdtemp's names are far shorter
    withSignalsBlocked([&] {
        // Takes the first free slot; when none is free, the path is not recorded.
        for (char* slot : signalPaths) {
            if (slot[0] != '\0') continue;
            std::memcpy(slot, path.c_str(), path.size() + 1);
            break;
        }
        // A second round of sigaction would store removeAndRaise itself in previous, and
        // keepOnSignals could then no longer restore the earlier behaviour.
        if (handlersSet) return;
        struct sigaction action {};
        action.sa_handler = removeAndRaise;
        sigemptyset(&action.sa_mask);
        // With all three in the mask, a second signal waits until the handler has finished instead
        // of starting a removal inside it.
        for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
        handlersSet = true;
    });
}

void keepOnSignals(const std::string& path) {
    withSignalsBlocked([&] {
        bool any = false;
        // Goes through the whole table without stopping at a match, since it must also learn
        // whether another path is still recorded.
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

namespace {

// One entry to write: a file, or a folder that is not made by the way.
struct Planned {
    // The entry's place in the archive, by which it is opened again for comparing and writing.
    zip_uint64_t index;
    std::string name;
    // Cleaned by safeComponents and not empty, so joining them to a directory stays below it.
    std::vector<std::string> parts;
    bool directory;
    // The size the archive declares; what is actually read is held to it later.
    uint64_t size;
    // Empty when the archive gives no checksum, and then the checksum decides nothing.
    std::optional<uint32_t> crc;
};

// A later entry naming a file already planned.
struct Repeat {
    size_t first;  // in the plan
    zip_uint64_t index;
    std::string name;
};

// {"a", "b"} gives "/a/b". unpackArchive uses the result as the key that identifies a path.
std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += "/" + part;
    return path;
}

// Reads until the buffer is full or the entry ends; the count read.
size_t readFully(zip_file_t* file, char* buffer, size_t size, const std::string& archivePath, const std::string& name) {
    // zip_fread may return less than asked before the entry ends. Looping makes a short count mean
    // the end: 10 bytes read into a buffer of 4 come as 4, 4 and 2.
    size_t got = 0;
    while (got < size) {
        const zip_int64_t n = zip_fread(file, buffer + got, size - got);
        if (n < 0) throw Failure(archivePath + ": cannot read " + name + ": " + zip_file_strerror(file));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Whether two entries that declare `size` bytes each hold the same bytes,
// compared as they are read; reading stops past the declared size.
bool sameBytes(zip_t* archive, const std::string& archivePath, const Planned& first, const Repeat& repeat,
               std::vector<char>& one, std::vector<char>& two) {
    // Both entries are open at once on the same archive. The buffers one and two must have equal
    // sizes, or equal entries would give different counts.
    std::unique_ptr<zip_file_t, EntryCloser> a(zip_fopen_index(archive, first.index, 0));
    if (!a) throw Failure(archivePath + ": cannot read " + first.name + ": " + zip_strerror(archive));
    std::unique_ptr<zip_file_t, EntryCloser> b(zip_fopen_index(archive, repeat.index, 0));
    if (!b) throw Failure(archivePath + ": cannot read " + repeat.name + ": " + zip_strerror(archive));
    uint64_t compared = 0;
    while (true) {
        const size_t n = readFully(a.get(), one.data(), one.size(), archivePath, first.name);
        const size_t m = readFully(b.get(), two.data(), two.size(), archivePath, repeat.name);
        // The counts are compared first, so memcmp looks at bytes that both reads have filled.
        if (n != m || std::memcmp(one.data(), two.data(), n) != 0) return false;
        compared += n;
        // Checked every round, so an entry that declares 100 bytes but holds far more fails after
        // its first full buffer instead of being read to its end.
        if (compared > first.size)
            throw Failure(archivePath + ": entry " + first.name + " holds more than the " + std::to_string(first.size) +
                          " bytes it declares");
        // A short read means both entries have ended. One of exactly the buffer's size takes
        // another round, which reads 0 from each.
        if (n < one.size()) return true;
    }
}

}  // namespace

namespace {

// The archive opened for reading, and its count of entries, at least one.
std::unique_ptr<zip_t, ArchiveCloser> openArchive(const std::string& archivePath, zip_int64_t* entries) {
    struct stat info;
    if (::stat(archivePath.c_str(), &info) != 0)
        throw Failure("cannot open " + archivePath + ": " + std::strerror(errno));
    // Checked here to give a clear message before libzip sees the path.
    if (S_ISDIR(info.st_mode)) throw Failure(archivePath + " is a directory, not an FMU");

    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        if (code == ZIP_ER_NOZIP) throw Failure(archivePath + " is not a zip archive");
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied before zip_error_fini, which may free the text.
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Failure("cannot open " + archivePath + ": " + why);
    }
    *entries = zip_get_num_entries(archive.get(), 0);
    // The count is also negative on failure. Past this check it is positive, so the callers can
    // cast it to unsigned.
    if (*entries <= 0) throw Failure(archivePath + " is an empty archive");
    return archive;
}

}  // namespace

std::map<std::string, std::string> readArchiveEntries(const std::string& archivePath, const std::string& prefix,
                                                      const UnpackLimits& limits) {
    zip_int64_t count = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive = openArchive(archivePath, &count);
    // This counts every entry in the archive, whatever its prefix; unpackArchive counts just the
    // ones it plans to write.
    if (static_cast<uint64_t>(count) > limits.maxEntries)
        throw Failure(archivePath + " has " + std::to_string(count) + " entries, more than the limit of " +
                      std::to_string(limits.maxEntries) + " (--max-archive-entries)");
    std::map<std::string, std::string> entries;
    uint64_t total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto i = static_cast<zip_uint64_t>(index);
        zip_stat_t entry;
        // libzip marks the fields it has filled in valid; name and size must both be there before
        // they are used.
        if (zip_stat_index(archive.get(), i, 0, &entry) != 0 || (entry.valid & ZIP_STAT_NAME) == 0 ||
            (entry.valid & ZIP_STAT_SIZE) == 0)
            throw Failure(archivePath + ": cannot read entry " + std::to_string(index) + ": " +
                          zip_strerror(archive.get()));
        const std::string name = entry.name;
        // rfind with position 0 tries the start of the name alone, which makes it a test for the
        // prefix.
        if (name.rfind(prefix, 0) != 0 || name.back() == '/') continue;
        // The cap keeps a huge declared size from wrapping the sum: with a limit of 100 and a
        // total of 90, an entry declaring 2^64 - 1 adds 101, and 191 is refused.
        total += std::min<uint64_t>(entry.size, limits.maxBytes + 1);
        if (total > limits.maxBytes)
            throw Failure(archivePath + ": the entries under " + prefix + " hold more than the limit of " +
                          std::to_string(limits.maxBytes) + " bytes (--max-unpacked-size)");
        std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive.get(), i, 0));
        if (!source) throw Failure(archivePath + ": cannot read " + name + ": " + zip_strerror(archive.get()));
        // Allocated after the limit check, so a declared size beyond the limit is refused before
        // it can claim memory.
        std::string content(entry.size, '\0');
        // One byte beyond what it declares tells an entry that holds more.
        char beyond = 0;
        if (readFully(source.get(), content.data(), content.size(), archivePath, name) != content.size() ||
            readFully(source.get(), &beyond, 1, archivePath, name) != 0)
            throw Failure(archivePath + ": entry " + name + " does not hold the " + std::to_string(entry.size) +
                          " bytes it declares");
        // try_emplace leaves content untouched when the name is already there, so the next line
        // can still compare it.
        const auto [at, added] = entries.try_emplace(name, std::move(content));
        if (!added && at->second != content)
            throw Failure(archivePath + ": entry " + name + " appears twice, with different contents");
    }
    return entries;
}

// A failure during the writing pass leaves what was already written in dir; nothing here removes
// it.
void unpackArchive(const std::string& archivePath, const std::string& dir, const UnpackLimits& limits, FILE* warnings) {
    zip_int64_t count = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive = openArchive(archivePath, &count);

    // Every entry judged before anything is written: its name, its kind, what
    // it says it holds. An entry that names a path again (tools pack a folder
    // twice) is written once, and the limits count what is written.
    std::vector<Planned> plan;
    std::vector<Repeat> repeats;
    std::map<std::string, size_t> files;  // path -> its place in the plan
    // Folders with an entry of their own; those implied by a file's path are not listed.
    std::set<std::string> folders;
    uint64_t total = 0;
    uint64_t repeatedBytes = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto i = static_cast<zip_uint64_t>(index);
        zip_stat_t entry;
        if (zip_stat_index(archive.get(), i, 0, &entry) != 0 || (entry.valid & ZIP_STAT_NAME) == 0 ||
            (entry.valid & ZIP_STAT_SIZE) == 0)
            throw Failure(archivePath + ": cannot read entry " + std::to_string(index) + ": " +
                          zip_strerror(archive.get()));
        const std::string name = entry.name;
        std::vector<std::string> parts = safeComponents(name);
        if ((entry.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && entry.encryption_method != ZIP_EM_NONE)
            throw Failure(archivePath + ": entry " + name + " is encrypted");
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix, the upper 16 bits of the attributes hold the file mode:
        // 0xA1FF0000 >> 16 is octal 120777, a link.
        if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            throw Failure(archivePath + ": entry " + name + " is a symbolic link");
        if (parts.empty()) continue;  // "." and the like name the target itself

        // Taken from the raw name, because parts has lost the trailing slash.
        const bool directory = name.back() == '/';
        const std::string path = joined(parts);
        if (directory) {
            if (!folders.insert(path).second) continue;
        } else if (const auto known = files.find(path); known != files.end()) {
            const Planned& first = plan[known->second];
            const bool otherCrc = (entry.valid & ZIP_STAT_CRC) != 0 && first.crc && entry.crc != *first.crc;
            // Size and checksum refuse a differing repeat without reading it. Equal ones prove
            // nothing yet; sameBytes decides later.
            if (entry.size != first.size || otherCrc)
                throw Failure(archivePath + ": entry " + name + " appears twice, with different contents");
            // Each repeat is read to compare it: as many and as much as may be written, at most.
            repeatedBytes += std::min<uint64_t>(entry.size, limits.maxBytes + 1);
            // Refers to the first entry by index, which stays valid when the plan grows and its
            // elements move.
            repeats.push_back({known->second, i, name});
            if (repeats.size() > limits.maxEntries || repeatedBytes > limits.maxBytes)
                throw Failure(archivePath + " repeats more entries than it can compare within the limits of " +
                              std::to_string(limits.maxEntries) + " entries and " + std::to_string(limits.maxBytes) +
                              " bytes (--max-archive-entries, --max-unpacked-size)");
            continue;
        } else {
            // Runs before the push_back below, so plan.size() is the index this entry is about to
            // get.
            files.emplace(path, plan.size());
        }
        std::optional<uint32_t> crc;
        if ((entry.valid & ZIP_STAT_CRC) != 0) crc = entry.crc;
        plan.push_back({i, name, std::move(parts), directory, entry.size, crc});
        // Checked as the plan grows, so it holds at most one entry beyond the limit.
        if (plan.size() > limits.maxEntries)
            throw Failure(archivePath + " has " + std::to_string(count) + " entries, more than the limit of " +
                          std::to_string(limits.maxEntries) + " (--max-archive-entries)");
        total += std::min<uint64_t>(entry.size, limits.maxBytes + 1);
        if (total > limits.maxBytes)
            throw Failure(archivePath + " would unpack to more than the limit of " + std::to_string(limits.maxBytes) +
                          " bytes (--max-unpacked-size)");
    }

    // A repeat is taken only with every byte the same: two different
    // modelDescription.xml or libraries would leave the FMU ambiguous.
    std::vector<char> buffer(1 << 16);
    // The same size as buffer, as sameBytes needs.
    std::vector<char> other(buffer.size());
    std::vector<bool> repeated(plan.size(), false);
    size_t repeatedFiles = 0;
    for (const Repeat& repeat : repeats) {
        if (!sameBytes(archive.get(), archivePath, plan[repeat.first], repeat, buffer, other))
            throw Failure(archivePath + ": entry " + repeat.name + " appears twice, with different contents");
        // Counts files, not copies: a file present three times has two repeats but adds one here.
        if (!repeated[repeat.first]) ++repeatedFiles;
        repeated[repeat.first] = true;
    }
    if (repeatedFiles > 0 && warnings != nullptr) {
        // The plan keeps the archive's order, so this is the repeated file whose first copy comes
        // earliest.
        const auto first = std::find(repeated.begin(), repeated.end(), true) - repeated.begin();
        std::fprintf(warnings,
                     "warning: %s repeats %zu %s with the same bytes (the first: %s); each is unpacked once\n",
                     archivePath.c_str(), repeatedFiles, repeatedFiles == 1 ? "file" : "files",
                     plan[static_cast<size_t>(first)].name.c_str());
    }

    for (const Planned& entry : plan) {
        std::string path = dir;
        for (size_t p = 0; p < entry.parts.size(); ++p) {
            path += "/" + entry.parts[p];
            // Parents are made for every entry, since an archive may list a folder after its files
            // or not at all: "a/b/c.txt" makes a and a/b and leaves c.txt to open.
            if (p + 1 < entry.parts.size() || entry.directory) makeDirectory(path);
        }
        if (entry.directory) continue;

        std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive.get(), entry.index, 0));
        if (!source) throw Failure(archivePath + ": cannot read " + entry.name + ": " + zip_strerror(archive.get()));
        // O_EXCL makes open fail when anything already has this name, a link included, so no
        // existing file is overwritten.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) {
            // Only a folder can be in the way now: repeated files are written once.
            if (errno == EEXIST) throw Failure(archivePath + ": entry " + entry.name + " appears twice");
            throw Failure("cannot create " + path + ": " + std::strerror(errno));
        }
        uint64_t written = 0;
        while (true) {
            const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
            if (n < 0) {
                // Copied while source is still open, since the text belongs to it.
                const std::string why = zip_file_strerror(source.get());
                ::close(out);
                throw Failure(archivePath + ": cannot read " + entry.name + ": " + why);
            }
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            // Checked before the write, so the file on disk does not grow past the declared size.
            if (written > entry.size) {
                ::close(out);
                throw Failure(archivePath + ": entry " + entry.name + " holds more than the " +
                              std::to_string(entry.size) + " bytes it declares");
            }
            if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
                // Taken before close, which can change errno.
                const std::string why = std::strerror(errno);
                ::close(out);
                throw Failure("cannot write " + path + ": " + why);
            }
        }
        // close can report a write error that was delayed until then, so its result counts as
        // well.
        if (::close(out) != 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    }
}
