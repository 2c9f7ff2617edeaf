/*
 * Runs the launcher's start from the event loop: it fetches the global configuration, then the
 * release manifest, and asks the update flow what is out of date. If nothing is, it launches the
 * application and exits; otherwise it opens the installation window, told whether only the
 * launcher needs updating. An exception on the way ends up in the crash locator.
 */
#include "startup/app.h"

#include <QMetaObject>

#include "common/errors.h"
#include "common/log.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "platform/process.h"
#include "platform/process_exit.h"
#include "startup/built_in_signing_keys.h"
#include "startup/windows_crash_locator.h"
#include "ui/installation_window.h"
#include "update/update_flow.h"

namespace zelvo::startup {
namespace {

// A document that was the JSON literal null fails where it is first used.
template <class T>
T Required(std::optional<T> document, const char* what) {
    if (!document) throw InvalidDataError(std::string("the ") + what + " is null");
    return std::move(*document);
}

}  // namespace

App::App(QObject* parent) : QObject(parent) {}
App::~App() = default;

void App::ScheduleStartUp() {
    // Queued, so the start runs only once the event loop processes it, not inside this call.
    QMetaObject::invokeMethod(this, [this] { OnFrameworkInitializationCompleted(); }, Qt::QueuedConnection);
}

void App::OnFrameworkInitializationCompleted() {
    OnInitialized();
}

FireAndForget App::OnInitialized() {
    try {
        co_await DoRunAsLauncherAsync();
    } catch (...) {
        // The coroutine is started without anyone awaiting it, so an exception must be handled
        // here; no caller would receive it.
        WindowsCrashLocator::PerformCrash(FullText(std::current_exception()));
    }
}

UiTask App::DoRunAsLauncherAsync() {
    auto globalCfg = co_await OffUiThread([] { return GlobalConfig::FetchGlobalConfigAsync(BuiltInSigningKeys()); });
    auto lastManifest = co_await OffUiThread([&] {
        // Passing globalCfg as an lvalue copies it, so it is still whole when it is moved out
        // below. A null configuration throws here, before the manifest is fetched.
        return UpdateManifest::FetchLatestManifestAsync(Required(globalCfg, "bootstrap configuration"),
                                                        BuiltInSigningKeys());
    });
    const GlobalConfig cfg = Required(std::move(globalCfg), "bootstrap configuration");
    const UpdateManifest manifest = Required(std::move(lastManifest), "release manifest");

    auto updateFlow = UpdateFlow::Begin(cfg, manifest);
    Log().info("Begin update flow");

    bool onlyLauncherUpdate = false;
    // The full check comes first, so the launcher is checked on its own only when the rest is
    // current. The lambdas may capture locals by reference because the coroutine's frame keeps
    // them alive across each co_await.
    if (co_await OffUiThread([&] { return updateFlow.IsNeedToUpdateAsync(); })) {
        Log().info("Required to update, launch...");
    } else if (co_await OffUiThread([&] { return updateFlow.IsNeedToUpdateLauncherAsync(); })) {
        Log().info("Required to update self, launch...");
        onlyLauncherUpdate = true;
    } else {
        Log().info("No need to update, launch app...");
        platform::ShellExecute(manifest.CreateProcStartInfo());
        platform::ExitProcess(0);
    }

    // Held in a member, because the window must outlive this coroutine, which ends right after
    // Show.
    window_ = std::make_unique<InstallationWindow>(cfg, manifest, onlyLauncherUpdate,
                                                   InstallationServices::Real(&WindowsCrashLocator::PerformCrash));
    window_->Show();
}

}  // namespace zelvo::startup
