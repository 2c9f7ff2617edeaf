/*
 * Turns a WindowWorld into the services an installation window runs on, so that a test drives a
 * whole update with no real flow, client or process exit. The services and the run they hand out
 * refer to the world without owning it, so the world must outlive the window. Calls are recorded
 * under the world's mutex because the flow runs on a worker thread, and `ended` is set after the
 * recording, so a test that sees it set also finds the call.
 */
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
        // Runs before the lock is taken and anything is recorded: when the test's hook throws, no
        // "start" is noted and `started` keeps its value.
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
    m.ExecOs = ExecOs{{}, ExecTarget{"1.1.0/zelvo-chat-stub", RecordList<std::string>{"--tray"}}, {}};
    return m;
}

GlobalConfig StubConfig() {
    GlobalConfig c;
    c.Endpoints = RecordList<std::string>{"127.0.0.1:1"};
    return c;
}

}  // namespace zelvo::testing
