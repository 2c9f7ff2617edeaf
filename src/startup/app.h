#pragma once
// The application object: its start-up hook runs the launch decision, which either starts the
// installed chat client at once or opens the installation window for an update.
#include <QObject>

#include <memory>

#include "startup/ui_task.h"

namespace zelvo {
class InstallationWindow;
}

namespace zelvo::startup {

class App : public QObject {
    Q_OBJECT
public:
    explicit App(QObject* parent = nullptr);
    ~App() override;

    // Queues the start-up hook so that it runs once the event loop is running.
    void ScheduleStartUp();
    // The start-up hook: starts OnInitialized without waiting for it.
    void OnFrameworkInitializationCompleted();
    // Awaits the launch decision; a failure goes to crash reporting, unlogged.
    FireAndForget OnInitialized();
    // Fetches the two documents, asks the update questions on worker threads and acts on the
    // answer on the UI thread. Runs once per process.
    UiTask DoRunAsLauncherAsync();

    // Whether an installation window (and with it an update run) exists.
    bool HasInstallationWindow() const { return window_ != nullptr; }

private:
    std::unique_ptr<InstallationWindow> window_;
};

}  // namespace zelvo::startup
