#pragma once
// A private desktop for one end-to-end test: its own network namespace (so that the chat
// client's "zelvo-pipe" of one test is invisible to the others), an Xvfb display, and a
// watcher that sees every window mapped on it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

#include "fixtures/network_namespace.h"
#include "fixtures/wait_until.h"

namespace zelvo::e2e {

using namespace std::chrono_literals;

using testing::EnterOwnNetworkNamespace;
using testing::WaitUntil;

// Xvfb on a display number it picks itself (-displayfd); stopped by the destructor.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& Display() const { return display_; }  // ":<n>"

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Listens for MapNotify on the root window: every top-level window shown on the display
// (there is no window manager, so top-level windows are the root's children).
class WindowWatcher {
public:
    explicit WindowWatcher(const std::string& display);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Windows mapped since the last call (after a round trip, so nothing the server has
    // already done is missed).
    std::vector<std::uint32_t> TakeMapped();
    // Waits for a newly mapped window that `accept` takes; nothing after `limit`.
    std::optional<std::uint32_t> WaitForWindow(const std::function<bool(std::uint32_t)>& accept,
                                               std::chrono::milliseconds limit = 30s);

    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void RequestClose(std::uint32_t window);

    std::string Title(std::uint32_t window);
    std::pair<int, int> Size(std::uint32_t window);
    bool Exists(std::uint32_t window);

private:
    void Collect(bool wait, std::chrono::milliseconds limit);
    std::uint32_t Atom(const char* name);
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::vector<std::uint32_t> pending_;
};

// A program started with an explicit environment, its working folder, and standard output
// and standard error in a file (never the test runner's pipes: a client it starts may
// outlive the test).
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::filesystem::path& workingDirectory,
                 const std::filesystem::path& outputFile);
    ~ChildProcess();  // kills a process that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Exit code (a signal gives 128 + its number); nothing when it still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = 60s);
    bool Running();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> exitCode_;
};

// Runs a command (looked up in PATH) and returns its standard output; throws on a non-zero exit.
std::string RunTool(const std::vector<std::string>& command, const std::filesystem::path& workingDirectory = {});


// Where each process whose environment holds `variable` (e.g. "WINEPREFIX=/x") waits: per
// thread its state, kernel wait channel and system call, with the command line. For the
// report of a test that timed out.
std::string ProcessesWithEnvironment(const std::string& variable);

// The last `bytes` of `text`, for a report that must stay readable.
std::string TailOf(const std::string& text, std::size_t bytes = 16384);

// SIGKILLs every process whose executable lies under `folder` (clients and launchers that a
// test's installation started) and returns how many there were.
int KillProcessesUnder(const std::filesystem::path& folder);

}  // namespace zelvo::e2e
