/*
 * Gives the UI tests a shared Qt application, a bounded wait and a log they can read back. The
 * application is built on the first QtTestApp call and never deleted; that call must come before
 * PumpUntil, which turns its event loop. CapturedLog swaps the process-wide logger, so nested
 * captures have to end in reverse order.
 */
#include "qt_test_support.h"

#include <QElapsedTimer>

#include <cstdlib>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log.h"

namespace zelvo::testing {

QGuiApplication& QtTestApp() {
    // QGuiApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "ui_unit_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Must precede the constructor, which is where Qt picks its platform plugin.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        // Sleeps up to 50 ms when no event arrives, so a condition that no event announces is
        // still checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

CapturedLog::CapturedLog() : stream_(std::make_shared<std::ostringstream>()), previous_(LogPtr()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
    sink->set_pattern("[%l] %v");
    auto logger = std::make_shared<spdlog::logger>("captured", sink);
    logger->set_level(spdlog::level::trace);
    SetLog(logger);
}

CapturedLog::~CapturedLog() { SetLog(previous_); }

std::string CapturedLog::Text() const {
    LogPtr()->flush();
    return stream_->str();
}

}  // namespace zelvo::testing
