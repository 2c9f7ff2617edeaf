#pragma once
// The only window of the program: it runs the update flow on a worker thread, shows one row per
// activity the flow reports, and when the flow has finished starts the chat client (or the
// launcher replacement) and ends the process.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "platform/process.h"
#include "ui/status/update_status_handler.h"

class QQmlEngine;
class QQuickWindow;
class QTimer;

namespace zelvo {

class InstallationViewModel;
class UiDispatcher;

// The part of UpdateFlow the window drives.
class UpdateRun {
public:
    virtual ~UpdateRun() = default;
    virtual void BeginUpdateAsync(const UpdateStatusHandler& handler) = 0;
    virtual void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& handler) = 0;
    virtual bool IsRequiredReloadLauncherAfterUpdate() const = 0;
    virtual void RunSelfUpdateNow() = 0;
};

// What the window does to the world outside itself.
struct InstallationServices {
    std::function<std::unique_ptr<UpdateRun>(const GlobalConfig&, const UpdateManifest&)> beginFlow;
    std::function<void(const platform::ShellStartInfo&)> startClient;
    std::function<void(int exitCode)> exitProcess;           // ends the process
    std::function<void(const std::string& text)> performCrash;  // shows the crash box, ends the process

    // UpdateFlow, platform::ShellExecute and platform::ExitProcess; crash reporting is the
    // caller's (it lives above the window).
    static InstallationServices Real(std::function<void(const std::string&)> performCrash);
};

class InstallationWindow : public QObject {
    Q_OBJECT
public:
    // Builds the layout and its view model; nothing runs until Show.
    InstallationWindow(GlobalConfig cfg, UpdateManifest manifest, bool onlyLauncherUpdate,
                       InstallationServices services);
    ~InstallationWindow() override;  // waits for a started update run

    // Centres and shows the window (no owner, not modal), then starts the update run.
    void Show();

    // Starts Next on a worker thread and returns at once.
    void OnInitialized();
    // The update run; ends the process on every path.
    void Next();
    void NowRunAfterInstall(const UpdateManifest& lastManifest, UpdateRun& flow);

    // The four callbacks of the run's UpdateStatusHandler. Unpack, generic and step-kind events
    // are handed to the UI thread, and the callback returns once the handler has run there.
    // Download reports come by the thousand per second: the callback keeps the newest report
    // per download and returns at once, and the UI thread applies the kept ones at most once
    // per frame (and before any other event, so that the order of events holds).
    UpdateStatusHandler MakeStatusHandler();

    // UI thread only.
    void OnDownloadStatus(const DownloadProgressWithNameArgs& args);
    void OnUnpackStatus(const UnpackWithNameArgs& args);
    void OnGenericStatus(const GenericWithNameArgs& args);
    void OnKindChangedStatus(UpdateStepKind kind);

    // UI thread: applies the download reports kept since the last frame.
    void FlushDownloadReports();

    InstallationViewModel& DataContext() { return *viewModel_; }
    const std::set<QString>& AllKeys() const { return allKeys_; }
    QQuickWindow* Window() const { return window_; }

private:
    void KeepDownloadReport(const DownloadProgressWithNameArgs& args);

    const GlobalConfig cfg_;
    const UpdateManifest manifest_;
    const bool onlyLauncherUpdate_;
    InstallationServices services_;
    std::set<QString> allKeys_;
    InstallationViewModel* viewModel_;
    UiDispatcher* dispatcher_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* window_ = nullptr;
    QTimer* frameTimer_;
    std::mutex reportsMutex_;
    std::vector<DownloadProgressWithNameArgs> keptReports_;  // newest per name, first-come order
    bool flushPending_ = false;
    std::thread runner_;
};

}  // namespace zelvo
