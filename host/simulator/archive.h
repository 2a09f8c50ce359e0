// Unpacking an FMU archive into a private temporary directory.
#ifndef SIMPLETHERMAL_HOST_SIMULATOR_ARCHIVE_H
#define SIMPLETHERMAL_HOST_SIMULATOR_ARCHIVE_H

#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Extracts every entry of the zip archive into dir, which must exist and be
// empty. Entries that would land outside dir (absolute names, "..", backslashes),
// links, encrypted and duplicate entries are refused. Throws Failure.
void unpackArchive(const std::string& archivePath, const std::string& dir);

#endif
