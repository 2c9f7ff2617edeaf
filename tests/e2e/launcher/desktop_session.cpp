/*
 * Starts and stops the processes of a test and watches the windows they show, with raw Linux and
 * xcb calls. The X server, the tested program and the helper tools all go through one
 * fork-and-exec routine, which ties the child to the thread that started it. Ends of processes are
 * awaited by polling a pidfd, since waitpid has no time limit, and a child is reaped only
 * afterwards, so its pid cannot be reused while it is still being signalled. Window events collect
 * in a pending list that both TakeMapped and WaitForWindow consume. The last functions read /proc
 * to report or kill processes that are not direct children.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace zelvo::e2e {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must follow the failed call directly, with no other system call or cleanup
// between.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// An argv or envp array for exec. The pointers lead into this object's own strings, so a copy
// would still point into the original; build it in place and keep it alive until exec.
struct CStrings {
    explicit CStrings(const std::vector<std::string>& items) : strings(items) {
        for (auto& s : strings) pointers.push_back(s.data());
        // exec finds the end of the array by this null entry.
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// fork + exec with the child tied to this thread's life. `fd3` becomes the child's fd 3 when set;
// `outFd` its standard output (else `outputFile` takes standard output and standard error).
pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>* environment,
            const fs::path& workingDirectory, const fs::path& outputFile, int fd3 = -1, int outFd = -1) {
    // Everything that allocates is done before the fork: if another thread held the heap lock at
    // that moment, the child's copy of the lock would never be released.
    CStrings argv(command);
    std::optional<CStrings> envp;
    if (environment) envp.emplace(*environment);
    const std::string out = outputFile.string();
    const std::string cwd = workingDirectory.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid > 0) return pid;

    // A blocked signal mask survives exec, so it is cleared here; otherwise the program could
    // start deaf to SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The death signal is sent only for a parent that dies after this call. A parent that died
    // between fork and here has already been replaced, which the getppid check catches.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (outFd >= 0) {
        // The copy made by dup2 has no close-on-exec flag, so it survives exec while the original
        // closes. Standard error stays the one inherited from the parent.
        dup2(outFd, 1);
    } else {
        const int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
    }
    // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set, hence
    // the separate case.
    if (fd3 == 3) fcntl(3, F_SETFD, 0);  // already in place: only keep it open across exec
    else if (fd3 >= 0) dup2(fd3, 3);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // execve takes the program's path as given; execvp searches PATH and passes on the current
    // environment.
    if (envp) execve(argv.pointers[0], argv.pointers.data(), envp->pointers.data());
    else execvp(argv.pointers[0], argv.pointers.data());
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
}

// The pid must be a child not yet reaped. One that has already ended still works: its pidfd is
// readable at once.
int PidFd(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) Fail("pidfd_open");
    return fd;
}

// Waits until the process behind `pidfd` has ended; false after `limit`.
bool WaitReadable(int fd, std::chrono::milliseconds limit) {
    // Serves pipes and the X socket as well. A hang-up also counts as readable, so a closed pipe
    // returns true and the read that follows reports the end.
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // A signal restarts the wait with the full limit. A negative limit would make poll wait
        // forever, so callers check for that first.
        r = poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Negative once the deadline has passed; less than a millisecond left rounds to 0.
std::chrono::milliseconds Until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace


// ---- Xvfb

// Each test has its own network namespace, so X's abstract sockets never collide and every
// Xvfb left to pick its own number (-displayfd alone) takes :0. But the server compiles its
// keymap into a file under /tmp named after the display number, and servers that share the
// number overwrite each other's file and die on a broken keymap. Random numbers from a wide
// range, skipping any visibly taken, and a retry when a server still ends early keep
// parallel tests apart.
Xvfb::Xvfb() {
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> numbers(100, 59999);
    const fs::path log = fs::temp_directory_path() / ("zelvo-xvfb-" + std::to_string(getpid()) + ".log");
    std::string lastError;
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
        const int number = numbers(random);
        const std::string name = std::to_string(number);
        std::error_code ec;
        // A number that looks taken uses up one of the eight attempts. The check can still race
        // with another server, so the reported number decides below.
        if (fs::exists("/tmp/.X" + name + "-lock", ec) || fs::exists("/tmp/.X11-unix/X" + name, ec)) continue;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
        fs::remove(log, ec);
        pid_ = Spawn({"Xvfb", ":" + name, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                     nullptr, {}, log, fds[1]);
        // The parent must drop its write end, or a server that dies would never produce an end of
        // file on the read end.
        close(fds[1]);
        std::string reported;
        char c;
        while (WaitReadable(fds[0], 20s) && read(fds[0], &c, 1) == 1 && c != '\n') reported += c;
        close(fds[0]);
        // Success needs the exact number asked for; an early end or a timeout leaves the text
        // empty or incomplete.
        if (reported == name) {
            display_ = ":" + name;
            break;
        }
        // If the server has already ended, the kill does nothing, because the unreaped child still
        // holds its pid. Its log is read before the next attempt deletes it.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::ifstream in(log);
        lastError.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    fs::remove(log, ec);
    if (display_.empty()) throw std::runtime_error("Xvfb did not report a display: " + lastError);
}

Xvfb::~Xvfb() {
    kill(pid_, SIGTERM);
    // Opening the pidfd after the signal is fine, as the child is not reaped until the last line.
    const int fd = PidFd(pid_);
    if (!WaitReadable(fd, 10s)) kill(pid_, SIGKILL);
    close(fd);
    waitpid(pid_, nullptr, 0);
}

// ---- WindowWatcher

WindowWatcher::WindowWatcher(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to X display " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // The focus reply itself is unwanted: it arrives only after the server has handled the event
    // mask above, so a window mapped once the constructor returns is reported.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

WindowWatcher::~WindowWatcher() { xcb_disconnect(connection_); }

// Moves map events into pending_. Without `wait` it drains what is there; with it, it returns
// after the first batch holding a map event, or at the limit.
void WindowWatcher::Collect(bool wait, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool any = false;
        // The queue is drained before sleeping, since xcb may already have read events off the
        // socket, which would then not turn readable for them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit only marks events sent by another client, so it is masked off.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                pending_.push_back(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
                any = true;
            }
            free(event);
        }
        if (!wait || any) return;
        const auto left = Until(deadline);
        // Other events, such as an unmap, also wake this wait; the loop then goes on with the time
        // left.
        if (left.count() <= 0 || !WaitReadable(xcb_get_file_descriptor(connection_), left)) return;
    }
}

std::vector<std::uint32_t> WindowWatcher::TakeMapped() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    Collect(false, 0ms);
    return std::exchange(pending_, {});
}

std::optional<std::uint32_t> WindowWatcher::WaitForWindow(const std::function<bool(std::uint32_t)>& accept,
                                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Accepting a window also drops those before it and keeps those after: with 5, 7, 9
        // pending and 7 accepted, 9 remains. `accept` must not call anything that changes
        // pending_, which would invalidate the iterator.
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (!accept(*it)) continue;
            const std::uint32_t window = *it;
            pending_.erase(pending_.begin(), it + 1);
            return window;
        }
        // Rejected windows are not offered again unless they are mapped anew, so `accept` judges a
        // window as it is shortly after its map event.
        pending_.clear();
        const auto left = Until(deadline);
        if (left.count() <= 0) return std::nullopt;
        Collect(true, left);
    }
}

// The 0 lets the server create an atom that does not exist yet. A failed request gives
// XCB_ATOM_NONE.
std::uint32_t WindowWatcher::Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

void WindowWatcher::RequestClose(std::uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window. No reply is awaited, so the flush is what sends it out.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

std::string WindowWatcher::Title(std::uint32_t window) {
    for (xcb_atom_t property : {Atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        // The length counts 4-byte units, so at most 4096 bytes of the title are read.
        const auto cookie = xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        auto* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply) continue;
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply));
        std::string title(value, xcb_get_property_value_length(reply));
        // A missing property has type none and leads to the older name; one that is present but
        // empty ends the search with an empty title.
        const bool found = reply->type != XCB_ATOM_NONE;
        free(reply);
        if (found) return title;
    }
    return {};
}

std::pair<int, int> WindowWatcher::Size(std::uint32_t window) {
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    // No reply means the window is gone. X windows are at least 1 wide, so Exists can take width 0
    // as absence; a hidden window still exists.
    if (!reply) return {0, 0};
    std::pair<int, int> size{reply->width, reply->height};
    free(reply);
    return size;
}

bool WindowWatcher::Exists(std::uint32_t window) {
    return Size(window).first > 0;
}

// ---- ChildProcess

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const fs::path& workingDirectory,
                           const fs::path& outputFile) {
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_ = Spawn(command, &environment, workingDirectory, outputFile);
    pidfd_ = PidFd(pid_);
}

ChildProcess::~ChildProcess() {
    // Running reaps a child that has ended, so the kill can reach only this process and not a
    // later one with the same pid.
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(10s);
    }
    close(pidfd_);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so its code is kept for later calls.
    if (exitCode_) return exitCode_;
    if (!WaitReadable(pidfd_, limit)) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) exitCode_ = ExitCodeOf(status);
    return exitCode_;
}

bool ChildProcess::Running() { return !Wait(0ms); }

// ---- helpers

std::string RunTool(const std::vector<std::string>& command, const fs::path& workingDirectory) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
    const pid_t pid = Spawn(command, nullptr, workingDirectory, "/dev/null", -1, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // The pipe is emptied before waitpid; a tool that writes more than the pipe holds would
    // otherwise block and never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ExitCodeOf(status) != 0)
        throw std::runtime_error(command.front() + " failed with exit code " + std::to_string(ExitCodeOf(status)));
    return out;
}


namespace {

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Reads to the end of the stream without asking for the size, which /proc files report as 0.
std::string WholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ProcessesWithEnvironment(const std::string& variable) {
    std::ostringstream out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that has ended or may not be read gives an empty text and is skipped.
        const std::string environment = WholeFile(entry.path() / "environ");
        bool holds = false;
        for (size_t at = 0; at < environment.size() && !holds;) {
            // Entries are compared whole, so "WINEPREFIX=/x" does not match "WINEPREFIX=/xy". The
            // min covers a last entry without a closing NUL.
            const size_t end = std::min(environment.find('\0', at), environment.size());
            holds = environment.compare(at, end - at, variable) == 0;
            at = end + 1;
        }
        if (!holds) continue;
        std::string command = WholeFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        out << "process " << pid << ": " << command << "\n";
        std::error_code inner;
        for (const auto& task : fs::directory_iterator(entry.path() / "task", inner)) {
            const std::string stat = FirstLine(task.path() / "stat");
            // The thread name stands in parentheses and may contain some itself, so the last one
            // counts: "12 (a) b) S 1" is cut to "12 (a) b) S".
            const size_t close = stat.rfind(')');
            out << "  thread " << task.path().filename().string() << " "
                << (close != std::string::npos ? stat.substr(0, close + 3) : stat)
                << " wchan=" << FirstLine(task.path() / "wchan") << " syscall=" << FirstLine(task.path() / "syscall")
                << "\n";
        }
    }
    const std::string listed = out.str();
    return listed.empty() ? "no process with " + variable + "\n" : listed;
}

std::string TailOf(const std::string& text, std::size_t bytes) {
    // The limit covers the kept text only; the "..." line comes on top.
    return text.size() <= bytes ? text : "...\n" + text.substr(text.size() - bytes);
}

int KillProcessesUnder(const fs::path& folder) {
    // The slash keeps "/tmp/a" from matching "/tmp/ab/client". The exe links hold resolved paths,
    // so `folder` must be absolute and free of symlinks.
    const std::string prefix = folder.string() + "/";
    int killed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        // Kernel threads and processes of other users have no readable link and are passed over.
        if (ec || exe.string().rfind(prefix, 0) != 0) continue;
        if (kill(std::stoi(name), SIGKILL) == 0) ++killed;
    }
    return killed;
}

}  // namespace zelvo::e2e
