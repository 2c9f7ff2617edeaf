#include "startup/program.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/log_setup.h"
#include "net/http_client.h"
#include "platform/install_lock.h"
#include "platform/message_box.h"
#include "platform/owner_only.h"
#include "platform/process.h"
#include "startup/built_in_signing_keys.h"
#include "startup/leftover_sweep.h"
#include "startup/process_setup.h"
#include "startup/run_guarded.h"
#include "startup/start_line.h"
#include "startup/window_module.h"
#include "startup/windows_crash_locator.h"
#include "update/installed_record.h"
#include "update/launcher_replacement.h"
#include "update/update_controller.h"

namespace zelvo::startup {
namespace {

// The failure's text, and when the log could not be written in its folder, why and where it
// went instead: the user may need both to find it.
std::string BoxText(const std::string& failure) {
    const std::string logFailure = logging::LogFileFailure(Log());
    return logFailure.empty() ? failure : failure + "\n\nThe log could not be written in its folder: " + logFailure;
}

// The crash box over the window when there is one; otherwise the window module is opened for
// the box alone, and where that fails too (no display) the platform's fallback shows the text.
int Crash(const std::string& failure, ui::WindowHost* host, int argc, char** argv) {
    std::unique_ptr<ui::WindowHost> own;
    if (!host) {
        try {
            own = OpenBoxHost(argc, argv);
            host = own.get();
        } catch (...) {
            LogFailure("cannot show the crash box in a window", std::current_exception());
        }
    }
    const std::string text = BoxText(failure);
    return WindowsCrashLocator::PerformCrash(text, [host](const std::string& t, const std::string& c, std::uint32_t type) {
        return host ? host->MessageBox(t, c, type) : platform::ShowMessageBox(t, c, type);
    });
}

// What the program does after an update run: start the client, or hand over to the launcher
// replacement; a failure of either is the run's last failure.
int ActOn(const RunOutcome& outcome, const UpdateContext& ctx, ui::WindowHost& host, int argc, char** argv) {
    try {
        switch (outcome.kind) {
            case RunOutcome::Kind::StartClient:
                Log().info("client started, process {id}", fmt::arg("id", platform::ShellExecute(outcome.startInfo)));
                return 0;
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

// The installed launcher, swapped in at this start, takes over with this start's arguments.
platform::ShellStartInfo SwappedLauncherStart(const UpdateContext& ctx, int argc, char** argv) {
    std::error_code ec;
    return {ctx.folders.LauncherEndFile(), std::vector<std::string>(argv + 1, argv + argc),
            std::filesystem::current_path(ec)};
}

// Takes the installation lock and reads the installed record under it, once, for the first log
// line and the decision alike. A second launcher on the same installation (a double click, a
// shortcut and the setup program) logs its first line before it waits for the first one, and
// then reads the record again and decides afresh: by then the installation may be current.
InstalledRecord LockAndReadRecord(const UpdateContext& ctx, std::optional<platform::InstallLock>& lock) {
    using namespace std::chrono_literals;
    const std::filesystem::path root = ctx.folders.RootFolder();
    std::optional<InstalledRecord> logged;
    const auto logStart = [&] {
        logged = InstalledRecord::Read(ctx.folders);
        LogStart(ctx, *logged);
    };
    try {
        lock.emplace(platform::InstallLock::Acquire(root, 10min, [&] {
            logStart();
            Log().info("another launcher is running for {root}, waiting...", fmt::arg("root", root.string()));
        }));
    } catch (...) {
        if (!logged) logStart();
        throw;
    }
    if (logged) return InstalledRecord::Read(ctx.folders);
    logStart();
    return *logged;
}

// The installation root is the user's alone whatever the umask, made so once the lock (which
// creates it) is held; what an earlier start left open is narrowed too. A file system that keeps
// no permissions must not cost the user the client: logged.
void MakeRootPrivate(const std::filesystem::path& root) {
    try {
        platform::EnsureOwnerOnlyFolder(root);
    } catch (const std::exception&) {
        LogFailure("the installation folder could not be made private to this user", std::current_exception());
    }
}

int RunLauncher(const UpdateContext& ctx, int argc, char** argv) {
    std::optional<platform::InstallLock> lock;
    InstalledRecord installed;
    try {
        installed = LockAndReadRecord(ctx, lock);
    } catch (...) {
        LogFailure("cannot take the installation lock", std::current_exception());
        return Crash(FullText(std::current_exception()), nullptr, argc, argv);
    }
    MakeRootPrivate(ctx.folders.RootFolder());
    SweepLeftovers(ctx.folders.RootFolder());

    UpdateController controller(ctx);
    RunInputs inputs;
    try {
        inputs = controller.Decide(std::move(installed));
        if (inputs.decision == LaunchDecision::StartClient) {
            platform::ShellExecute(inputs.clientStart);
            controller.AfterClientStart(inputs, KeptReleases::Installed(inputs.installed));
            return 0;
        }
        if (inputs.decision == LaunchDecision::RestartLauncher) {
            platform::ShellExecute(SwappedLauncherStart(ctx, argc, argv));
            return 0;
        }
    } catch (...) {
        // The launch decision's failures go to the box unlogged.
        return Crash(FullText(std::current_exception()), nullptr, argc, argv);
    }

    // Only now is a window needed. A temporary folder or library that cannot be used is no
    // reason to end without a word: it goes to the box like any other failure.
    std::unique_ptr<ui::WindowHost> host;
    try {
        host = OpenWindowHost(argc, argv);
    } catch (...) {
        LogFailure(kFailedStartMessage, std::current_exception());
        return Crash(FullText(std::current_exception()), nullptr, argc, argv);
    }
    const RunOutcome outcome = host->ShowWhileRunning(ui::WindowRun{
        [&](const UpdateStatusHandler& status) { return controller.Run(inputs, status); },
        [&](std::function<void()> work) { ctx.Runner().Post(std::move(work)); },
        [&] { ctx.Cancel(); },
    });
    const int exitCode = ActOn(outcome, ctx, *host, argc, argv);
    // The client (or the box) first: nothing here may delay it.
    if (outcome.kind != RunOutcome::Kind::ReplaceLauncher) controller.AfterClientStart(inputs, outcome.kept);
    return exitCode;
}

}  // namespace

int Program::Main(int argc, char** argv) {
    // The proxy settings (and on Windows their automatic detection) take longer to read than the
    // set-up below: they run beside it.
    net::StartProxyLookup();
    const std::vector<std::string> commandLine(argv, argv + argc);
    // Outlives the guard, so that the last line below follows whatever its end leaves running.
    std::optional<UpdateContext> ctx;
    const int exitCode = RunGuarded([&] {
        // Whatever ends a start reaches the user: the steps above the run have their own boxes,
        // and this one takes the rest (the set-up and the context among them).
        try {
            ContextOptions options = SetUpProcess(commandLine);
            options.trustedKeys = BuiltInSigningKeys();
            options.trustGeneration = BuiltInTrustGeneration();
            options.serialFloor = BuiltInSerialFloor();
            ctx.emplace(std::move(options));
            return RunLauncher(*ctx, argc, argv);
        } catch (...) {
            LogFailure(kFailedStartMessage, std::current_exception());
            return Crash(FullText(std::current_exception()), nullptr, argc, argv);
        }
    });
    // The last line: a process killed on its way out (by the system, or Wine's server under
    // load) still shows how the run itself ended.
    Log().info("exiting with code {code}", fmt::arg("code", exitCode));
    Log().flush();
    return exitCode;
}

}  // namespace zelvo::startup

int main(int argc, char** argv) {
    return zelvo::startup::Program::Main(argc, argv);
}
