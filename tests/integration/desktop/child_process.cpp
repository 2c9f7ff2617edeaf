/*
 * Starts a program with fork and exec, learns through a pipe whether the exec worked, and turns a
 * failure into an exception in the parent. The kernel gives out an ended child's status once, so
 * the call that collects it stores it in status_; from then on Running, Wait, Kill and the
 * destructor go by that value and leave the pid alone, as it may belong to another process.
 * ChildCommands stands apart and reads /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelvo::testing {
namespace fs = std::filesystem;

Child Child::Start(const std::vector<std::string>& argv, const Options& options) {
    // Built before the fork, so that the child allocates nothing before exec: another thread could
    // hold the heap lock at the fork, and the child would hang.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string cwd = options.workingDirectory.string();

    // The write end closes on exec: end of file means the program runs, an int means errno.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // Ends with the test process, even when a time-out kills it before the destructor runs.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        int err = 0;
        if (options.privateNetwork && ::unshare(CLONE_NEWNET) != 0) err = errno;
        if (!err && !cwd.empty() && ::chdir(cwd.c_str()) != 0) err = errno;
        if (!err) {
            ::execv(args[0], args.data());
            err = errno;
        }
        (void)!::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    Child child(pid);
    // The child failed and exits by itself; collecting it before the throw leaves no zombie.
    if (n > 0) {
        child.Wait();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));
    }
    return child;
}

// The moved-from object gives up the process: with pid -1 its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child::~Child() {
    if (pid_ > 0 && !status_) Kill();
}

bool Child::Running() {
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

int Child::Wait() {
    if (!status_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

void Child::Kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    Wait();
}

std::vector<std::string> ChildCommands(pid_t parent) {
    std::vector<std::string> commands;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // For "12 (a) b) S 7" the last parenthesis ends the name, giving "a) b"; the parse starts
        // at "S" and reads 7 as the parent.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid && ppid == parent) commands.push_back(line.substr(open + 1, close - open - 1));
    }
    return commands;
}


}  // namespace zelvo::testing
