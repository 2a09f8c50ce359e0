/*
 * Loads a whole checkpoint into memory and writes one back, reporting failures as Failure with the
 * path and the system's reason. A regular or new file is written to a temporary sibling, given its
 * permissions, closed and only then renamed over the target; devices and pipes are written in
 * place. Errno is copied before any cleanup call, because cleanup may overwrite it.
 */
#include "simulator/files/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simulator/model/failure.h"

namespace {

bool writeAll(int fd, const std::vector<char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes: if 4096 of 10000 are accepted, the next round
        // starts at offset 4096 with 5904 left.
        done += static_cast<size_t>(written);
    }
    return true;
}

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw Failure("cannot write the state file " + path + ": " + std::strerror(error));
}

}  // namespace

std::vector<char> readStateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read the state file " + path + ": " + std::strerror(errno));
    std::vector<char> bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw Failure("cannot read the state file " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    if (bytes.empty()) throw Failure("the state file " + path + " is empty");
    return bytes;
}

void writeStateFile(const std::string& path, const std::vector<char>& bytes) {
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe is written as it is.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) cannotWrite(path, errno);
        const bool written = writeAll(fd, bytes);
        const int error = errno;
        ::close(fd);
        if (!written) cannotWrite(path, error);
        return;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) cannotWrite(path, errno);
    // mkstemp makes the file private; a state file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Replacing a file keeps its permission bits. A new one follows the umask: with 022, 0666
    // becomes 0644.
    const mode_t mode = exists ? info.st_mode & 07777 : 0666 & ~mask;
    bool ok = writeAll(fd, bytes);
    int error = ok ? 0 : errno;
    if (ok && ::fchmod(fd, mode) != 0) ok = false, error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    // The temporary name extends path, so both lie in the same directory and rename can swap the
    // file in one step.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        cannotWrite(path, error);
    }
}
