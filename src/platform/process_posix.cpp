// Process starts with posix_spawn: it reports a failure to start (missing file, no execute
// permission, missing working folder) as its result, where fork + exec would only show a child
// that exits with 127.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "platform/process.h"

extern char** environ;

namespace zelvo::platform {
namespace fs = std::filesystem;

const char* const kStartTargetOs = "linux";
namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

// A file descriptor that is closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw PlatformError("cannot create a pipe: " + ErrorText(errno));
    return {Fd(fds[0]), Fd(fds[1])};
}

// What the child gets besides its program and arguments. Descriptors 3 and up are never
// inherited: the started program must not hold the caller's files, sockets or pipes open.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // Start from a clean signal state whatever the calling thread blocked or ignored.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void InputFromNull() { posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); }
    void Redirect(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

    pid_t Spawn(const fs::path& file, const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
        if (!workingDirectory.empty()) {
            std::error_code ec;
            if (!fs::is_directory(workingDirectory, ec)) {
                throw PlatformError("cannot start " + file.string() + ": working folder " + workingDirectory.string() +
                                    " does not exist");
            }
            posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
        }
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

        // A bare name is looked up in PATH; a path is taken from the caller's working folder,
        // not from the child's.
        const bool searchPath = !file.has_parent_path();
        const std::string program = searchPath ? file.string() : fs::absolute(file).string();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        pid_t pid = 0;
        const int rc = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ)
                                  : ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
        if (rc != 0) throw PlatformError("cannot start " + file.string() + ": " + ErrorText(rc));
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw PlatformError("cannot wait for process " + std::to_string(pid) + ": " + ErrorText(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // the shells' convention for a process ended by a signal
}

// Reads both pipes as data arrives, so a child that fills one of them while the other is
// still open never blocks.
void ReadBoth(Fd& out, Fd& err, std::string& outText, std::string& errText) {
    pollfd fds[2] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}};
    std::string* texts[2] = {&outText, &errText};
    int open = 2;
    char buffer[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("cannot read the output of a process: " + ErrorText(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                fds[i].fd = -1;  // end of output (or a broken pipe): poll ignores negative entries
                --open;
                continue;
            }
            texts[i]->append(buffer, static_cast<size_t>(n));
        }
    }
}

// Ids outside pid_t, and 0 and negative ones (which name process groups), are no process.
bool ValidPid(ProcessId id) { return id > 0 && id <= INT_MAX; }

}  // namespace

ProcessId ShellExecute(const ShellStartInfo& info) {
    SpawnSetup setup;
    return setup.Spawn(info.file, info.arguments, info.workingDirectory);
}

ProcessResult RunAndWait(const DirectStartInfo& info) {
    SpawnSetup setup;
    setup.InputFromNull();
    if (!info.captureOutput) return {WaitForExit(setup.Spawn(info.file, info.arguments, info.workingDirectory)), {}, {}};

    Pipe out = MakePipe(), err = MakePipe();
    setup.Redirect(out.write.Get(), STDOUT_FILENO);
    setup.Redirect(err.write.Get(), STDERR_FILENO);
    const pid_t pid = setup.Spawn(info.file, info.arguments, info.workingDirectory);
    out.write.Reset();
    err.write.Reset();
    ProcessResult result;
    try {
        ReadBoth(out.read, err.read, result.standardOutput, result.standardError);
    } catch (...) {
        out.read.Reset();
        err.read.Reset();
        WaitForExit(pid);
        throw;
    }
    result.exitCode = WaitForExit(pid);
    return result;
}

ProcessId StartDetached(const DirectStartInfo& info) {
    SpawnSetup setup;
    setup.InputFromNull();
    return setup.Spawn(info.file, info.arguments, info.workingDirectory);
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> processes;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;  // kernel threads and other users' processes hide their executable
        processes.push_back({std::stoll(name), fs::read_symlink(it->path() / "exe", linkError)});
    }
    if (ec) throw PlatformError("cannot list processes: " + ec.message());
    return processes;
}

bool ProcessExists(ProcessId id) {
    if (!ValidPid(id)) return false;
    if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended already; only its exit status is left to collect.
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

bool KillProcess(ProcessId id) {
    if (!ValidPid(id)) return false;
    const auto pid = static_cast<pid_t>(id);
    if (::kill(pid, SIGKILL) != 0) return false;
    // Collect a child of ours at once so that it does not stay behind as a zombie; for any
    // other process waitpid fails at once with ECHILD.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

ProcessId CurrentProcessId() { return ::getpid(); }

}  // namespace zelvo::platform
