#include "ui/installation_window.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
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

QString ToQString(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// A 0-of-0 report restarts a row between two download attempts: show it as 0 rather than NaN.
double ProgressOf(const DownloadProgressWithNameArgs& args) {
    return args.TotalBytes == 0 ? 0.0 : args.PercentComplete();
}

}  // namespace

InstallationWindow::InstallationWindow()
    : viewModel_(new InstallationViewModel(this)),
      dispatcher_(new UiDispatcher(this)),
      engine_(std::make_unique<QQmlEngine>()),
      frameTimer_(new QTimer(this)) {
    frameTimer_->setSingleShot(true);
    frameTimer_->setInterval(kFrame);
    connect(frameTimer_, &QTimer::timeout, this, &InstallationWindow::FlushDownloadReports);
    QQmlComponent component(engine_.get(), QUrl(QString::fromLatin1(kWindowQml)));
    QObject* root = component.createWithInitialProperties({{"viewModel", QVariant::fromValue(viewModel_)}});
    window_ = qobject_cast<QQuickWindow*>(root);
    if (!window_) {
        delete root;
        throw InvalidOperationError("cannot build the installation window: " +
                                    component.errorString().toStdString());
    }
}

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
    dispatcher_->Invoke([&] {
        FlushDownloadReports();
        handle();
    });
}

void InstallationWindow::OnDownload(const DownloadProgressWithNameArgs& args) {
    if (dispatcher_->OnUiThread()) {
        FlushDownloadReports();
        OnDownloadStatus(args);
    } else {
        KeepDownloadReport(args);
    }
}

void InstallationWindow::OnUnpack(const UnpackWithNameArgs& args) { InOrder([&] { OnUnpackStatus(args); }); }
void InstallationWindow::OnGeneric(const GenericWithNameArgs& args) { InOrder([&] { OnGenericStatus(args); }); }
void InstallationWindow::OnStep(UpdateStepKind kind) { InOrder([&] { OnKindChangedStatus(kind); }); }

void InstallationWindow::KeepDownloadReport(const DownloadProgressWithNameArgs& args) {
    bool startFrame = false;
    {
        std::lock_guard lock(reportsMutex_);
        auto kept = std::find_if(keptReports_.begin(), keptReports_.end(),
                                 [&](const DownloadProgressWithNameArgs& r) { return r.name == args.name; });
        if (kept != keptReports_.end()) *kept = args;
        else keptReports_.push_back(args);
        startFrame = !std::exchange(flushPending_, true);
    }
    if (startFrame) QMetaObject::invokeMethod(frameTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void InstallationWindow::FlushDownloadReports() {
    std::vector<DownloadProgressWithNameArgs> reports;
    {
        std::lock_guard lock(reportsMutex_);
        reports.swap(keptReports_);
        flushPending_ = false;
    }
    for (const auto& args : reports) OnDownloadStatus(args);
}

void InstallationWindow::OnDownloadStatus(const DownloadProgressWithNameArgs& args) {
    const QString key = ToQString(args.name);
    allKeys_.insert(key);
    DataContext().UpdateProgress(key, key, ProgressOf(args), args);
}

void InstallationWindow::OnUnpackStatus(const UnpackWithNameArgs& args) {
    const QString key = ToQString(args.name);
    if (args.isCompleted) {
        allKeys_.erase(key);
        DataContext().CompleteD(key);
    } else {
        DataContext().CreateIntermediate(key, QStringLiteral("Unpacking '") + key + QStringLiteral("' and verify..."));
    }
}

void InstallationWindow::OnGenericStatus(const GenericWithNameArgs& args) {
    const QString key = ToQString(args.name);
    if (args.isCompleted) {
        allKeys_.erase(key);
        DataContext().CompleteD(key);
    } else {
        allKeys_.insert(key);
        DataContext().CreateIntermediate(key, ToQString(args.title));
    }
}

void InstallationWindow::OnKindChangedStatus(UpdateStepKind kind) {
    for (const QString& key : allKeys_) DataContext().CompleteD(key);
    DataContext().SetHasVisibleDownloadBytes(kind == UpdateStepKind::Download);
}

}  // namespace zelvo
