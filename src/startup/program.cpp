#include "startup/program.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "startup/built_in_signing_keys.h"
#include "startup/process_setup.h"
#include "startup/run_guarded.h"
#include "startup/start_line.h"
#include "startup/window_module.h"
#include "startup/windows_crash_locator.h"
#include "update/download_manager.h"
#include "update/update_controller.h"

namespace zelvo::startup {
namespace {

// The crash box over the window when there is one; otherwise the window module is opened for
// the box alone, and where that fails too (no display) the platform's fallback shows the text.
int Crash(const std::string& text, ui::WindowHost* host, int argc, char** argv) {
    std::unique_ptr<ui::WindowHost> own;
    if (!host) {
        try {
            own = OpenWindowHost(argc, argv);
            host = own.get();
        } catch (...) {
            LogFailure("cannot show the crash box in a window", std::current_exception());
        }
    }
    return WindowsCrashLocator::PerformCrash(text, [host](const std::string& t, const std::string& c, std::uint32_t type) {
        return host ? host->MessageBox(t, c, type) : platform::ShowMessageBox(t, c, type);
    });
}

// What the program does after an update run: start the client, or hand over to the launcher
// replacement; a failure of either is the run's last failure.
int ActOn(const RunOutcome& outcome, const UpdateContext& ctx, ui::WindowHost& host, int argc, char** argv) {
    try {
        switch (outcome.kind) {
            case RunOutcome::Kind::StartClient: platform::ShellExecute(outcome.startInfo); return 0;
            case RunOutcome::Kind::ReplaceLauncher: StartLauncherReplacement(ctx.folders); return 0;
            case RunOutcome::Kind::Cancelled: return 0;
            case RunOutcome::Kind::Failed: return Crash(outcome.failure, &host, argc, argv);
        }
    } catch (...) {
        LogFailure("failed to run after install", std::current_exception());
        return Crash(FullText(std::current_exception()), &host, argc, argv);
    }
    return 0;
}

int RunLauncher(const UpdateContext& ctx, int argc, char** argv) {
    LogStart(ctx);
    UpdateController controller(ctx);
    LaunchDecision decision;
    try {
        decision = controller.Decide();
        if (decision == LaunchDecision::StartClient) {
            platform::ShellExecute(controller.ClientStart());
            return 0;
        }
    } catch (...) {
        // The launch decision's failures go to the box unlogged.
        return Crash(FullText(std::current_exception()), nullptr, argc, argv);
    }

    // Only now is a window needed.
    std::unique_ptr<ui::WindowHost> host = OpenWindowHost(argc, argv);
    const RunOutcome outcome = host->ShowWhileRunning(ui::WindowRun{
        [&](UpdateObserver& observer) { return controller.Run(decision, observer); },
        [&](std::function<void()> work) { ctx.Runner().Post(std::move(work)); },
        [&] { ctx.Cancel(); },
    });
    return ActOn(outcome, ctx, *host, argc, argv);
}

}  // namespace

int Program::Main(int argc, char** argv) {
    const std::vector<std::string> commandLine(argv, argv + argc);
    ContextOptions options = SetUpProcess(commandLine);
    options.trustedKeys = BuiltInSigningKeys();
    const UpdateContext ctx(std::move(options));
    const int exitCode = RunGuarded([&] { return RunLauncher(ctx, argc, argv); });
    Log().flush();
    return exitCode;
}

}  // namespace zelvo::startup

int main(int argc, char** argv) {
    return zelvo::startup::Program::Main(argc, argv);
}
