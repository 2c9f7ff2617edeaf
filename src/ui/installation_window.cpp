/*
 * Builds the window from its QML layout and carries events from the run's threads to the rows.
 * Unpack, generic and step events go through the dispatcher and block their caller; download
 * reports from other threads are merged in keptReports_ and applied when the single-shot frame
 * timer fires. Both paths end in events_, which changes the view model through the RowStore
 * adapter.
 */
#include "ui/installation_window.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <utility>

#include "common/errors.h"
#include "ui/installation_view_model.h"
#include "ui/ui_dispatcher.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

const char* kWindowQml = "qrc:/zelvo/InstallationWindow.qml";
constexpr auto kFrame = 16ms;

// The view model's operations in the rules' terms.
class ViewModelRows final : public ui::RowStore {
public:
    explicit ViewModelRows(InstallationViewModel& model) : model_(model) {}

    void UpdateProgress(const std::string& key, const std::string& title, double progress,
                        const DownloadProgressWithNameArgs& args) override {
        model_.UpdateProgress(QString::fromStdString(key), QString::fromStdString(title), progress, args);
    }
    void CreateIntermediate(const std::string& key, const std::string& title) override {
        model_.CreateIntermediate(QString::fromStdString(key), QString::fromStdString(title));
    }
    void CompleteD(const std::string& key) override { model_.CompleteD(QString::fromStdString(key)); }
    void SetHasVisibleDownloadBytes(bool value) override { model_.SetHasVisibleDownloadBytes(value); }

private:
    InstallationViewModel& model_;
};

}  // namespace

// The members are initialised in the header's declaration order, which matters here: rows_ refers
// to the view model and events_ to rows_.
InstallationWindow::InstallationWindow()
    : viewModel_(new InstallationViewModel(this)),
      rows_(std::make_unique<ViewModelRows>(*viewModel_)),
      events_(*rows_),
      dispatcher_(new UiDispatcher(this)),
      engine_(std::make_unique<QQmlEngine>()),
      frameTimer_(new QTimer(this)) {
    frameTimer_->setSingleShot(true);
    frameTimer_->setInterval(kFrame);
    connect(frameTimer_, &QTimer::timeout, this, &InstallationWindow::FlushDownloadReports);
    QQmlComponent component(engine_.get(), QUrl(QString::fromLatin1(kWindowQml)));
    // Initial properties are set before the layout's bindings are first evaluated, so these find
    // viewModel in place.
    QObject* root = component.createWithInitialProperties({{"viewModel", QVariant::fromValue(viewModel_)}});
    window_ = qobject_cast<QQuickWindow*>(root);
    if (!window_) {
        // The root is null when the layout failed to load, which delete accepts, or an object that
        // is not a window and has no other owner here.
        delete root;
        throw InvalidOperationError("cannot build the installation window: " +
                                    component.errorString().toStdString());
    }
}

// The destructor body runs before the members and child objects go, so the window is deleted while
// its engine and view model still exist.
InstallationWindow::~InstallationWindow() { delete window_; }

void InstallationWindow::Show() {
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
}

// Kept download reports go first, so that every event lands after the reports before it.
template <class Handle>
void InstallationWindow::InOrder(Handle handle) {
    // Capturing by reference is sound because Invoke returns after the job has run, while the
    // caller's arguments are still alive.
    dispatcher_->Invoke([&] {
        FlushDownloadReports();
        handle();
    });
}

UpdateStatusHandler InstallationWindow::StatusHandler() {
    return UpdateStatusHandler([this](const DownloadProgressWithNameArgs& a) { OnDownload(a); },
                               [this](const UnpackWithNameArgs& a) { OnUnpack(a); },
                               [this](const GenericWithNameArgs& a) { OnGeneric(a); },
                               [this](UpdateStepKind k) { OnStep(k); });
}

void InstallationWindow::OnDownload(const DownloadProgressWithNameArgs& args) {
    if (dispatcher_->OnUiThread()) {
        // A report kept earlier for the same download would otherwise be applied later and
        // overwrite this newer one.
        FlushDownloadReports();
        OnDownloadStatus(args);
    } else if (keptReports_.Keep(args)) {
        // A timer must be started on its own thread, hence the queued call. Keep returns true once
        // per batch, so a thousand reports within one frame queue a single start.
        QMetaObject::invokeMethod(frameTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

void InstallationWindow::OnUnpack(const UnpackWithNameArgs& args) { InOrder([&] { OnUnpackStatus(args); }); }
void InstallationWindow::OnGeneric(const GenericWithNameArgs& args) { InOrder([&] { OnGenericStatus(args); }); }
void InstallationWindow::OnStep(UpdateStepKind kind) { InOrder([&] { OnKindChangedStatus(kind); }); }

void InstallationWindow::FlushDownloadReports() {
    // Take hands the batch over and releases its lock before the rows change, so reporting threads
    // do not wait for the window. An empty batch does nothing.
    for (const auto& args : keptReports_.Take()) OnDownloadStatus(args);
}

void InstallationWindow::OnDownloadStatus(const DownloadProgressWithNameArgs& args) { events_.OnDownloadStatus(args); }
void InstallationWindow::OnUnpackStatus(const UnpackWithNameArgs& args) { events_.OnUnpackStatus(args); }
void InstallationWindow::OnGenericStatus(const GenericWithNameArgs& args) { events_.OnGenericStatus(args); }
void InstallationWindow::OnKindChangedStatus(UpdateStepKind kind) { events_.OnKindChangedStatus(kind); }

}  // namespace zelvo
