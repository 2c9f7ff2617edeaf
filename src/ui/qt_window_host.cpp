// The Qt module: QApplication, the Qt Quick installation window and the crash box.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QShortcut>
#include <QEventLoop>
#include <QMessageBox>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <future>
#include <optional>

#include "common/errors.h"
#include "common/log.h"
#include "platform/message_box.h"
#include "ui/installation_window.h"
#include "ui/window_host.h"

namespace zelvo::ui {
namespace {

bool HasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

class QtWindowHost final : public WindowHost {
public:
    QtWindowHost(int argc, char** argv) : argc_(argc) {
        // Without a display Qt aborts the process from inside its constructor; fail here
        // instead, so that the failure is logged like any other.
        if (!HasEnv("QT_QPA_PLATFORM") && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY"))
            throw PlatformError("no display to show the installer on (DISPLAY is not set)");
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // A window of text and thin bars needs no GPU: the software scene graph draws it
        // without loading a shader compiler.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        app_.emplace(argc_, argv);
        QApplication::setApplicationName(QStringLiteral("ZelvoChat_Setup"));
        QApplication::setQuitOnLastWindowClosed(true);
    }

    RunOutcome ShowWhileRunning(const WindowRun& run) override {
        window_ = std::make_unique<InstallationWindow>();
        window_->Show();
        std::promise<RunOutcome> promise;
        std::future<RunOutcome> outcome = promise.get_future();
        // The application's loop ends when the run does or when the user closes the window
        // (the last window). After a close, `loop` turns until the run has ended: the
        // application's quit does nothing once its own exec has returned.
        QEventLoop loop;
        bool runEnded = false;
        run.post([&run, &promise, &loop, &runEnded, window = window_.get()] {
            std::optional<RunOutcome> result;
            try {
                result = run.run(window->StatusHandler());
            } catch (...) {
                result = RunOutcome{RunOutcome::Kind::Failed, {}, FullText(std::current_exception()), {}};
            }
            // Queued before the outcome is handed over: the loop is alive until then.
            QMetaObject::invokeMethod(&loop, [&loop, &runEnded] {
                runEnded = true;
                QApplication::quit();
                loop.quit();
            }, Qt::QueuedConnection);
            promise.set_value(std::move(*result));
        });
        QApplication::exec();
        if (!runEnded) {
            // The user closed the window: the run stops at its next step boundary. Its events
            // still need this thread until then, so the loop turns until the run has ended.
            run.cancel();
            loop.exec();
        }
        return outcome.get();
    }

    int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) override {
        const auto icon = (type & platform::kMbIconError) ? QMessageBox::Critical : QMessageBox::Information;
        QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
        box.setWindowTitle(QString::fromStdString(caption));
        box.setWindowModality(Qt::ApplicationModal);
        // As in the Windows box, Ctrl+C copies caption, text and button, so a user can pass the
        // crash text on.
        const QString rule = QStringLiteral("---------------------------\n");
        QShortcut copy(QKeySequence::Copy, &box, [&] {
            QGuiApplication::clipboard()->setText(rule + box.windowTitle() + u'\n' + rule + box.text() + u'\n' + rule +
                                                  QStringLiteral("OK\n") + rule);
        });
        return box.exec() == QMessageBox::Ok ? 1 : 0;  // IDOK
    }

private:
    int argc_;  // QApplication keeps a reference to it
    std::optional<QApplication> app_;
    std::unique_ptr<InstallationWindow> window_;
};

}  // namespace
}  // namespace zelvo::ui

extern "C" __attribute__((visibility("default"))) std::unique_ptr<zelvo::ui::WindowHost> ZelvoCreateWindowHost(
    int argc, char** argv, std::shared_ptr<spdlog::logger> log) {
    zelvo::SetLog(std::move(log));
    return std::make_unique<zelvo::ui::QtWindowHost>(argc, argv);
}
