#pragma once
// The only window of the program: an observer of the update run. It shows one row per activity
// the run reports and owns no flow logic: what happens after the run is the program's choice.
#include <QObject>
#include <QString>

#include <memory>
#include <set>
#include <string>

#include "ui/kept_download_reports.h"
#include "ui/row_events.h"
#include "update/status/update_status_handler.h"

class QQmlEngine;
class QQuickWindow;
class QTimer;

namespace zelvo {

class InstallationViewModel;
class UiDispatcher;

class InstallationWindow : public QObject {
    Q_OBJECT
public:
    // Builds the layout and its view model; nothing is shown until Show. UI thread.
    InstallationWindow();
    ~InstallationWindow() override;

    // Centres and shows the window (no owner, not modal).
    void Show();

    // The status handler whose four callbacks are these (the window must outlive it).
    UpdateStatusHandler StatusHandler();

    // The handler's callbacks, from any thread. Unpack, generic and step-kind events are handed to the
    // UI thread, and the call returns once they have been applied there. Download reports come
    // by the thousand per second: the newest report per download is kept and the call returns
    // at once; the UI thread applies the kept ones at most once per frame (and before any other
    // event, so that the order of events holds).
    void OnDownload(const DownloadProgressWithNameArgs& args);
    void OnUnpack(const UnpackWithNameArgs& args);
    void OnGeneric(const GenericWithNameArgs& args);
    void OnStep(UpdateStepKind kind);

    // UI thread only.
    void OnDownloadStatus(const DownloadProgressWithNameArgs& args);
    void OnUnpackStatus(const UnpackWithNameArgs& args);
    void OnGenericStatus(const GenericWithNameArgs& args);
    void OnKindChangedStatus(UpdateStepKind kind);

    // UI thread: applies the download reports kept since the last frame.
    void FlushDownloadReports();

    InstallationViewModel& DataContext() { return *viewModel_; }
    const std::set<std::string>& AllKeys() const { return events_.AllKeys(); }
    QQuickWindow* Window() const { return window_; }

private:
    template <class Handle>
    void InOrder(Handle handle);

    InstallationViewModel* viewModel_;
    std::unique_ptr<ui::RowStore> rows_;  // the view model behind the rules' operations
    ui::RowEvents events_;
    UiDispatcher* dispatcher_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* window_ = nullptr;
    QTimer* frameTimer_;
    ui::KeptDownloadReports keptReports_;
};

}  // namespace zelvo
