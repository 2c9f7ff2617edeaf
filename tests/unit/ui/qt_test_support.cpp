#include "qt_test_support.h"

#include <QElapsedTimer>

#include <cstdlib>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log.h"

namespace zelvo::testing {

QGuiApplication& QtTestApp() {
    static int argc = 1;
    static char name[] = "ui_unit_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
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

#include "window_test_support.h"

namespace zelvo::testing {
namespace {

class ScriptedRun final : public UpdateRun {
public:
    explicit ScriptedRun(WindowWorld& world) : world_(world) {}
    void BeginUpdateAsync(const UpdateStatusHandler& handler) override {
        world_.Record("full");
        world_.flow(handler);
    }
    void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& handler) override {
        world_.Record("launcher-only");
        world_.flow(handler);
    }
    bool IsRequiredReloadLauncherAfterUpdate() const override { return world_.reloadLauncherAfterUpdate; }
    void RunSelfUpdateNow() override {
        world_.Record("self-update");
        world_.ended = true;
    }

private:
    WindowWorld& world_;
};

}  // namespace

InstallationServices WindowWorld::Services() {
    InstallationServices s;
    s.beginFlow = [this](const GlobalConfig&, const UpdateManifest&) -> std::unique_ptr<UpdateRun> {
        return std::make_unique<ScriptedRun>(*this);
    };
    s.startClient = [this](const platform::ShellStartInfo& info) {
        if (startClient) startClient(info);
        std::lock_guard lock(mutex);
        calls.push_back("start");
        started = info;
    };
    s.exitProcess = [this](int code) {
        Record("exit " + std::to_string(code));
        ended = true;
    };
    s.performCrash = [this](const std::string& text) {
        {
            std::lock_guard lock(mutex);
            calls.push_back("crash");
            crashText = text;
        }
        ended = true;
    };
    return s;
}

UpdateManifest StubManifest() {
    UpdateManifest m;
    m.Version = "1.1.0";
    m.Packages = RecordList<UpdatePackage>{};
    m.ExecOs = ExecOs{std::nullopt, ExecTarget{"1.1.0/zelvo-chat-stub", RecordList<std::string>{"--tray"}}, std::nullopt};
    return m;
}

GlobalConfig StubConfig() {
    GlobalConfig c;
    c.Endpoints = RecordList<std::string>{"127.0.0.1:1"};
    return c;
}

}  // namespace zelvo::testing
