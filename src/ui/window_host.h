#pragma once
// The program's user interface, kept out of the program itself: a module (a shared library on
// POSIX) that is loaded only when a window or a box has to be shown, so that a start with
// everything current never loads the UI toolkit. Qt-free: this header is all the program sees.
#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/status/update_status_handler.h"
#include "update/update_controller.h"

namespace zelvo::ui {

// The update run as the window drives it.
struct WindowRun {
    // Runs the update, reporting through the window's status handler; called once, on a thread
    // of `post`.
    std::function<RunOutcome(const UpdateStatusHandler&)> run;
    // Queues work on the program's task runner.
    std::function<void(std::function<void()>)> post;
    // Called on the UI thread when the user closed the window before the run ended.
    std::function<void()> cancel;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Shows the installation window and turns the event loop until the run has ended; returns
    // its outcome. The window stays visible until the host is destroyed, so that a crash box
    // appears over it. When the user closes the window first, `cancel` is called and the run's
    // (cancelled) outcome is awaited.
    virtual RunOutcome ShowWhileRunning(const WindowRun& run) = 0;

    // A modal box without owner; blocks until dismissed. Returns IDOK (1), or 0.
    virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) = 0;
};

// The module's one entry point. Throws (a ZelvoError) when the toolkit cannot start, for
// example without a display. `log` is the process logger, which the module's lines go to.
using CreateWindowHostFn = std::unique_ptr<WindowHost> (*)(int argc, char** argv, std::shared_ptr<spdlog::logger> log);
inline constexpr const char* kCreateWindowHostSymbol = "ZelvoCreateWindowHost";

}  // namespace zelvo::ui
