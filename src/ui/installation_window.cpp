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
#include "common/log.h"
#include "common/sleeper.h"
#include "platform/process_exit.h"
#include "ui/exit_guard.h"
#include "ui/installation_view_model.h"
#include "ui/ui_dispatcher.h"
#include "update/update_flow.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

const char* kWindowQml = "qrc:/zelvo/InstallationWindow.qml";
constexpr auto kFrame = 16ms;

class FlowRun final : public UpdateRun {
public:
    FlowRun(const GlobalConfig& cfg, const UpdateManifest& manifest) : flow_(UpdateFlow::Begin(cfg, manifest)) {}
    void BeginUpdateAsync(const UpdateStatusHandler& handler) override { flow_.BeginUpdateAsync(handler); }
    void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& handler) override {
        flow_.BeginUpdateOnlyLauncherAsync(handler);
    }
    bool IsRequiredReloadLauncherAfterUpdate() const override { return flow_.IsRequiredReloadLauncherAfterUpdate; }
    void RunSelfUpdateNow() override {
        ArmExitGuard();
        flow_.RunSelfUpdateNow();
    }

private:
    UpdateFlow flow_;
};

QString ToQString(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// A 0-of-0 report restarts a row between two download attempts: show it as 0 rather than NaN.
double ProgressOf(const DownloadProgressWithNameArgs& args) {
    return args.TotalBytes == 0 ? 0.0 : args.BytesReceived / args.TotalBytes * 100;
}

}  // namespace

InstallationServices InstallationServices::Real(std::function<void(const std::string&)> performCrash) {
    InstallationServices s;
    s.beginFlow = [](const GlobalConfig& cfg, const UpdateManifest& manifest) -> std::unique_ptr<UpdateRun> {
        return std::make_unique<FlowRun>(cfg, manifest);
    };
    s.startClient = [](const platform::ShellStartInfo& info) { platform::ShellExecute(info); };
    s.exitProcess = [](int code) {
        ArmExitGuard();
        platform::ExitProcess(code);
    };
    s.performCrash = std::move(performCrash);  // the crash box arms the exit guard itself
    return s;
}

InstallationWindow::InstallationWindow(GlobalConfig cfg, UpdateManifest manifest, bool onlyLauncherUpdate,
                                       InstallationServices services)
    : cfg_(std::move(cfg)),
      manifest_(std::move(manifest)),
      onlyLauncherUpdate_(onlyLauncherUpdate),
      services_(std::move(services)),
      viewModel_(new InstallationViewModel(this)),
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

InstallationWindow::~InstallationWindow() {
    if (runner_.joinable()) runner_.join();
    delete window_;
}

void InstallationWindow::Show() {
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    OnInitialized();
}

void InstallationWindow::OnInitialized() {
    runner_ = std::thread([this] { Next(); });
}

void InstallationWindow::Next() {
    try {
        Pause(1s);
        auto flow = services_.beginFlow(cfg_, manifest_);
        const UpdateStatusHandler handler = MakeStatusHandler();
        if (onlyLauncherUpdate_) flow->BeginUpdateOnlyLauncherAsync(handler);
        else flow->BeginUpdateAsync(handler);
        Pause(1s);
        NowRunAfterInstall(manifest_, *flow);
    } catch (...) {
        LogFailure("failed update", std::current_exception());
        services_.performCrash(FullText(std::current_exception()));
    }
}

void InstallationWindow::NowRunAfterInstall(const UpdateManifest& lastManifest, UpdateRun& flow) {
    try {
        if (!flow.IsRequiredReloadLauncherAfterUpdate()) {
            Log().info("every is ok, launch app...");
            services_.startClient(lastManifest.CreateProcStartInfo());
            services_.exitProcess(0);
        } else {
            Log().info("IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher...");
            flow.RunSelfUpdateNow();
        }
    } catch (...) {
        LogFailure("failed to run after install", std::current_exception());
        services_.performCrash(FullText(std::current_exception()));
    }
}

UpdateStatusHandler InstallationWindow::MakeStatusHandler() {
    // Kept download reports go first, so that every event lands after the reports before it.
    auto inOrder = [this](auto handle) {
        dispatcher_->Invoke([&] {
            FlushDownloadReports();
            handle();
        });
    };
    return UpdateStatusHandler(
        [this](const DownloadProgressWithNameArgs& args) {
            if (dispatcher_->OnUiThread()) {
                FlushDownloadReports();
                OnDownloadStatus(args);
            } else {
                KeepDownloadReport(args);
            }
        },
        [this, inOrder](const UnpackWithNameArgs& args) { inOrder([&] { OnUnpackStatus(args); }); },
        [this, inOrder](const GenericWithNameArgs& args) { inOrder([&] { OnGenericStatus(args); }); },
        [this, inOrder](UpdateStepKind kind) { inOrder([&] { OnKindChangedStatus(kind); }); });
}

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
