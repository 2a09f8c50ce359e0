// Unpacking an FMU archive into a private temporary directory.
#ifndef FMU_SIMULATOR_ARCHIVE_H
#define FMU_SIMULATOR_ARCHIVE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    // Also removes the directory when SIGINT, SIGTERM or SIGHUP ends the
    // process (then the signal goes on to end it).
    void removeOnSignals();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool onSignals_ = false;
};

// Removes path (a file, or a folder with all it holds) when SIGINT, SIGTERM
// or SIGHUP ends the process, until keepOnSignals(path); then the signal
// goes on to end it. A few paths at a time: a temporary folder and the
// partial files of a sweep's outputs.
void removeOnSignals(const std::string& path);
void keepOnSignals(const std::string& path);

struct UnpackLimits {
    uint64_t maxBytes = uint64_t{1} << 30;  // in all entries together
    uint64_t maxEntries = 10000;
};

// Extracts every entry of the zip archive into dir, which must exist and be
// empty. Entries that would land outside dir (absolute names, "..", backslashes),
// links and encrypted entries are refused, and so is an archive whose entries
// would write more than the limits, before anything is written. An entry that
// names a file again (real tools pack a folder twice) is taken when it holds
// the same bytes, compared byte for byte: each file is written once, the
// limits count what is written, and one warning on `warnings` (none when
// null) names the first repeated file and how many are repeated; the repeats,
// each read to compare it, may be as many and as large as the limits allow
// once more. A repeat with other bytes is refused by its name, before
// anything is written.
// Throws Failure.
void unpackArchive(const std::string& archivePath, const std::string& dir, const UnpackLimits& limits = {},
                   FILE* warnings = stderr);

// The entries of the zip archive whose names begin with prefix, by name,
// with their contents, read without unpacking anything: what a check reads
// before it unpacks. Folders are left out; an entry given twice counts once
// when both hold the same. Throws Failure for an archive it cannot read, an
// entry given twice with different contents, and entries of more than
// limits.maxBytes together.
std::map<std::string, std::string> readArchiveEntries(const std::string& archivePath, const std::string& prefix,
                                                      const UnpackLimits& limits = {});

#endif
