#include "startup/program.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/sleeper.h"
#include "config/zelvo_update_channel.h"
#include "startup/app.h"
#include "startup/harfbuzz_loader.h"
#include "startup/process_setup.h"
#include "startup/run_guarded.h"
#include "ui/exit_guard.h"
#include "ui/qt_message_box.h"

namespace zelvo::startup {
namespace {

bool HasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

void Program::BuildUiApp() {
    // Without a display Qt aborts the process from inside its constructor; fail here instead,
    // inside the guard, so that the start failure is logged like any other.
    if (!HasEnv("QT_QPA_PLATFORM") && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY"))
        throw PlatformError("no display to show the installer on (DISPLAY is not set)");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // Render on the UI thread: when the process ends from a worker thread, the parked UI
    // thread (see ArmExitGuard) then stops the rendering too.
    qputenv("QSG_RENDER_LOOP", "basic");
}

int Program::Main(int argc, char** argv) {
    SetUpProcess();
    ZelvoUpdateChannel::SetCommandLine(std::vector<std::string>(argv, argv + argc));
    // End-to-end tests run the real program without waiting out its fixed pauses.
    if (HasEnv("ZELVO_SKIP_PAUSES")) SetSleeper(std::make_shared<RecordingSleeper>());

    return RunGuarded([&] {
        LoadHarfBuzzLibrary();
        BuildUiApp();
        QApplication qtApp(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZelvoChat_Setup"));
        QApplication::setQuitOnLastWindowClosed(true);
        InstallQtMessageBoxPresenter();
        SetUiThreadForExit();

        App app;
        app.ScheduleStartUp();
        const int exitCode = QApplication::exec();
        if (app.HasInstallationWindow()) {
            // The user closed the window while the update ran: the update ends with the
            // process. Its worker threads are still busy, so static destructors must not run
            // under them.
            Log().flush();
            std::_Exit(exitCode);
        }
        return exitCode;
    });
}

}  // namespace zelvo::startup

int main(int argc, char** argv) {
    return zelvo::startup::Program::Main(argc, argv);
}
