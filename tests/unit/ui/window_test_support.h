#pragma once
// An installation window whose outside world is recorded: a scripted update flow, and the
// client start, process exit and crash box replaced by recorders.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents/update_manifest.h"
#include "ui/installation_window.h"

namespace zelvo::testing {

struct WindowWorld {
    // What the flow does with the handler; runs on the window's worker thread.
    std::function<void(const UpdateStatusHandler&)> flow = [](const UpdateStatusHandler&) {};
    bool reloadLauncherAfterUpdate = false;
    std::function<void(const platform::ShellStartInfo&)> startClient;  // may throw

    std::mutex mutex;
    std::vector<std::string> calls;  // "full", "launcher-only", "start", "exit 0", "self-update", "crash"
    std::optional<platform::ShellStartInfo> started;
    std::string crashText;
    std::atomic<bool> ended{false};  // the process would have ended here

    void Record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    InstallationServices Services();
};

UpdateManifest StubManifest();  // version 1.1.0, execTarget.linux "1.1.0/zelvo-chat-stub" --tray
GlobalConfig StubConfig();

}  // namespace zelvo::testing
