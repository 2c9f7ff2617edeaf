#pragma once
// Qt for the UI tests: one offscreen QGuiApplication per test process, an event pump with a
// bound, and a logger that keeps what it was given.
#include <QGuiApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>

namespace zelvo::testing {

// Made on first use, on the calling (main) thread, with QT_QPA_PLATFORM=offscreen.
QGuiApplication& QtTestApp();

// Runs the event loop until `done` holds; false when it still does not after `limit`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Installs itself as the process-wide logger and restores the previous one when destroyed.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::shared_ptr<std::ostringstream> stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace zelvo::testing
