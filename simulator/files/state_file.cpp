#include "simulator/files/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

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
    const mode_t mode = exists ? info.st_mode & 07777 : 0666 & ~mask;
    bool ok = writeAll(fd, bytes);
    int error = ok ? 0 : errno;
    if (ok && ::fchmod(fd, mode) != 0) ok = false, error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        cannotWrite(path, error);
    }
}

namespace {

constexpr char kSystemStateMagic[] = "fmu-simulator system state 1\n";
constexpr size_t kMagicSize = sizeof kSystemStateMagic - 1;

void putNumber(std::vector<char>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putText(std::vector<char>& out, const std::string& text) {
    putNumber(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// Reads what encodeSystemState wrote, every length checked against what is left.
class Reader {
public:
    Reader(const std::vector<char>& bytes, const std::string& source) : bytes_(bytes), source_(source) {}

    uint64_t number() {
        need(8);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += 8;
        return value;
    }
    // A count of items of at least `least` bytes each.
    size_t count(size_t least) {
        const uint64_t n = number();
        if (n > (bytes_.size() - at_) / least) truncated();
        return static_cast<size_t>(n);
    }
    std::string text() {
        const size_t n = count(1);
        std::string out(bytes_.data() + at_, n);
        at_ += n;
        return out;
    }
    bool done() const { return at_ == bytes_.size(); }
    [[noreturn]] void truncated() const {
        throw Failure("the state file " + source_ + " is not a whole system state: it ends early or holds too much");
    }

private:
    void need(size_t n) const {
        if (bytes_.size() - at_ < n) truncated();
    }
    const std::vector<char>& bytes_;
    const std::string& source_;
    size_t at_ = kMagicSize;
};

}  // namespace

bool isSystemState(const std::vector<char>& bytes) {
    return bytes.size() >= kMagicSize && std::memcmp(bytes.data(), kSystemStateMagic, kMagicSize) == 0;
}

std::vector<char> encodeSystemState(const SystemState& state) {
    std::vector<char> out(kSystemStateMagic, kSystemStateMagic + kMagicSize);
    putText(out, state.system);
    uint64_t time;
    std::memcpy(&time, &state.time, 8);
    putNumber(out, time);
    putNumber(out, state.components.size());
    for (const SystemState::Component& component : state.components) {
        putText(out, component.name);
        putText(out, component.token);
        putText(out, std::string(component.state.begin(), component.state.end()));
    }
    putNumber(out, state.values.size());
    for (const SystemState::Value& value : state.values) {
        putText(out, value.name);
        putNumber(out, static_cast<uint64_t>(value.type));
        const Values& v = value.values;
        const size_t n = v.count(value.type);
        putNumber(out, n);
        for (size_t i = 0; i < n; ++i) {
            switch (value.type) {
                case VariableType::Float32:
                case VariableType::Float64: {
                    uint64_t bits;
                    std::memcpy(&bits, &v.floats[i], 8);
                    putNumber(out, bits);
                    break;
                }
                case VariableType::Boolean:
                case VariableType::Clock:
                    putNumber(out, v.booleans[i]);
                    break;
                case VariableType::String:
                    putText(out, v.strings[i]);
                    break;
                case VariableType::Binary:
                    putText(out, v.binaries[i]);
                    break;
                default:
                    putNumber(out, isSignedInteger(value.type) ? static_cast<uint64_t>(v.integers[i])
                                                               : v.unsignedIntegers[i]);
            }
        }
    }
    return out;
}

SystemState decodeSystemState(const std::vector<char>& bytes, const std::string& source) {
    if (!isSystemState(bytes)) throw Failure("the state file " + source + " holds no system's state");
    Reader in(bytes, source);
    SystemState state;
    state.system = in.text();
    const uint64_t time = in.number();
    std::memcpy(&state.time, &time, 8);
    state.components.resize(in.count(24));
    for (SystemState::Component& component : state.components) {
        component.name = in.text();
        component.token = in.text();
        const std::string bytes = in.text();
        component.state.assign(bytes.begin(), bytes.end());
    }
    state.values.resize(in.count(24));
    for (SystemState::Value& value : state.values) {
        value.name = in.text();
        const uint64_t type = in.number();
        if (type > static_cast<uint64_t>(VariableType::Clock)) in.truncated();
        value.type = static_cast<VariableType>(type);
        const size_t n = in.count(8);
        Values& v = value.values;
        for (size_t i = 0; i < n; ++i) {
            switch (value.type) {
                case VariableType::Float32:
                case VariableType::Float64: {
                    const uint64_t bits = in.number();
                    double d;
                    std::memcpy(&d, &bits, 8);
                    v.floats.push_back(d);
                    break;
                }
                case VariableType::Boolean:
                case VariableType::Clock:
                    v.booleans.push_back(in.number() != 0 ? 1 : 0);
                    break;
                case VariableType::String:
                    v.strings.push_back(in.text());
                    break;
                case VariableType::Binary:
                    v.binaries.push_back(in.text());
                    break;
                default:
                    if (isSignedInteger(value.type))
                        v.integers.push_back(static_cast<int64_t>(in.number()));
                    else
                        v.unsignedIntegers.push_back(in.number());
            }
        }
    }
    if (!in.done()) in.truncated();
    return state;
}
