/*
 * Builds FMU archives from files on disk, runs programs and collects what they wrote. Archive
 * content goes from readFile through ordered text edits into writeZip, which packs entries still
 * held in memory. A run has two halves: startProgram sends stdout and stderr to files in a
 * directory, and waitProgram reads those files back, so both must be given the same directory.
 * runOnTerminal does both halves itself, because it has to keep reading the terminal while the
 * program runs.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

// A file that cannot be opened gives an empty string, not an error; testFmu relies on this to
// notice a missing model description.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool gnuplotOnPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/bin:/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry stands for the current folder, so "/bin::/usr/bin" also tries
        // ./gnuplot.
        if (::access(((folder.empty() ? "." : folder) + "/gnuplot").c_str(), X_OK) == 0) return true;
    }
    return false;
}

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path);
    for (const ZipEntry& entry : entries) {
        // The final 0 leaves the content owned by the entry: libzip keeps only the pointer and
        // reads the bytes in zip_close, so the entries must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds, so on failure it has
            // to be freed here.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name);
        }
        // The Unix mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF,
        // which becomes 0xA1FF0000.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    // A failed zip_close leaves the archive open, so zip_discard must still release it.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<ZipEntry> simpleThermalEntries(const std::vector<std::pair<std::string, std::string>>& edits) {
    const std::string stage = FMU_STAGE_DIR;
    std::string description = readFile(stage + "/modelDescription.xml");
    // Edits apply in order, each to the first match in the text left by those before it. A text
    // that is not found throws, so no test goes on with a description it believes edited.
    for (const auto& [from, to] : edits) {
        const size_t at = description.find(from);
        if (at == std::string::npos) throw std::runtime_error("modelDescription.xml has no " + from);
        description.replace(at, from.size(), to);
    }
    return {
        {"modelDescription.xml", description},
        {"binaries/linux64/simpleThermal.so", readFile(stage + "/binaries/linux64/simpleThermal.so")},
        {"resources/README.txt", readFile(stage + "/resources/README.txt")},
    };
}

namespace {

// The arguments and the environment (the given variables before this
// process's own, so that they win) as the NULL-ended arrays exec takes.
struct ExecArguments {
    // The pointer arrays refer into copies and variables, so each vector of strings is complete
    // before the first pointer into it is taken; growing one later could leave dangling pointers.
    // A copy of the struct would still point at the original's strings.
    ExecArguments(const std::vector<std::string>& args, const std::vector<std::string>& environment)
        : copies(args), variables(environment) {
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> copies;
    std::vector<std::string> variables;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

}  // namespace

int startProgram(const std::vector<std::string>& args, const std::string& dir,
                 const std::vector<std::string>& environment) {
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    ExecArguments exec(args, environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path to the program and args must not
    // be empty. It returns an error number instead of setting errno.
    const int spawned = posix_spawn(&pid, exec.argv[0], &actions, nullptr, exec.argv.data(), exec.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

ProgramResult waitProgram(int pid, const std::string& dir, double seconds) {
    ProgramResult result;
    if (pid < 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    struct rusage usage {};
    while (true) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;
        // The kill is sent once, and the loop goes on until wait4 reaps the child, so a timed-out
        // run still reports its signal and its output.
        if (std::chrono::steady_clock::now() > deadline && !result.timedOut) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // After the timeout's SIGKILL (9), signal is 9 and the exit code 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
    result.maxResidentKb = usage.ru_maxrss;
    result.out = readFile(dir + "/stdout.txt");
    result.err = readFile(dir + "/stderr.txt");
    return result;
}

ProgramResult runProgram(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& environment, double seconds) {
    return waitProgram(startProgram(args, dir, environment), dir, seconds);
}

ProgramResult runOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                            const std::vector<std::string>& environment, double seconds) {
    ProgramResult result;
    ExecArguments exec(args, environment);
    const std::string outPath = dir + "/stdout.txt";
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    // In the child, all three standard streams start on the terminal, and only stdout is moved to
    // the file. _exit leaves without running the exit handlers or flushing the buffers inherited
    // from the test process.
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (true) {
        pollfd poll{terminal, POLLIN, 0};
        // The 50 ms limit lets the deadline be checked even while the program is silent. Reading
        // as it runs also keeps the terminal's buffer from filling up and blocking the program.
        if (::poll(&poll, 1, 50) > 0) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;  // EIO: every holder of the terminal has gone
            result.err.append(buffer, static_cast<size_t>(got));
        }
        if (std::chrono::steady_clock::now() > deadline && !result.timedOut) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
    }
    ::close(terminal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
    result.out = readFile(outPath);
    return result;
}

std::string testFmu(const std::string& dir, const std::string& model, const std::string& library,
                    const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string description = readFile(std::string(TEST_FMUS_DIR) + "/" + model + ".xml");
    if (description.empty()) throw std::runtime_error("no model description for " + model);
    for (const auto& [from, to] : edits) {
        const size_t at = description.find(from);
        if (at == std::string::npos) throw std::runtime_error(model + ".xml has no " + from);
        description.replace(at, from.size(), to);
    }
    const std::string path = dir + "/" + model + ".fmu";
    // FMI 3.0 names the platform's folder by its tuple.
    const bool fmi3 = description.find("fmiVersion=\"3.0\"") != std::string::npos;
    // The version was read after the edits, so an edit of fmiVersion also moves the library.
    const std::string binaries = fmi3 ? "binaries/x86_64-linux/" : "binaries/linux64/";
    writeZip(path, {{"modelDescription.xml", description}, {binaries + model + ".so", readFile(library)}});
    return path;
}
