// The installation window must never slow the update it shows. One full update of a release
// whose package holds 512 MiB, served by the nginx TLS host, run twice over in this process:
// with the InstallationWindow on a real display observing it (its view model fed on the UI
// thread), and headless with a listener that only counts. Prints both times and
// their ratio. Needs a display: bench/window starts one with xvfb-run.
//   bench_window <work folder>
#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_support.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/sleeper.h"
#include "config/zelvo_folders.h"
#include "fixtures/nginx_server.h"
#include "platform/self_path.h"
#include "ui/installation_window.h"
#include "update/installed_record.h"
#include "update/run_inputs.h"
#include "update/update_context.h"
#include "update/update_flow.h"
#include "update/zelvo_hashing.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBig = 512ull << 20;
constexpr std::uint64_t kSmall = 64ull << 20;
constexpr int kRuns = 3;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// A package of `size` bytes of random data, stored (7z -mx=0).
fs::path EnsurePackage(const fs::path& www, const fs::path& work, const std::string& name, std::uint64_t size) {
    const fs::path package = www / "1.0.0" / name;
    if (fs::exists(package)) return package;
    const fs::path stage = work / "ui-stage";
    fs::create_directories(stage);
    std::printf("writing the %.0f MiB package %s...\n", MiB(size), name.c_str());
    std::fflush(stdout);
    WriteGeneratedFile(stage / "payload.bin", size, 1.0, size);
    fs::create_directories(package.parent_path());
    Run("7zz", {"a", "-bd", "-mx=0", package.string(), (stage / "payload.bin").string()});
    fs::remove_all(stage);
    return package;
}

// A fresh installation every run: the package is downloaded, verified and unpacked again.
void ForgetInstallation(const zelvo::ZelvoFolders& folders) {
    fs::remove_all(folders.RootFolder());
}

double HeadlessUpdate(const zelvo::UpdateContext& ctx, const zelvo::GlobalConfig& cfg,
                      const zelvo::UpdateManifest& manifest) {
    ForgetInstallation(ctx.folders);
    std::atomic<std::uint64_t> reports{0};
    const zelvo::UpdateStatusHandler counting([&](const auto&) { ++reports; }, [](const auto&) {},
                                              [](const auto&) {}, [](zelvo::UpdateStepKind) {});
    const auto start = Clock::now();
    const zelvo::RunInputs inputs = zelvo::FullUpdateInputs(ctx, cfg, manifest, zelvo::InstalledRecord::Read(ctx.folders));
    zelvo::UpdateFlow(ctx, inputs).BeginUpdateAsync(counting);
    const double seconds = Seconds(start);
    ctx.Runner().Drain();  // reports still queued use `reports`
    return seconds;
}

// From showing the window until the client would be started: the same flow on the task
// runner, as the program runs it, with the window's status handler, so that every report goes
// through the window's view model on the UI thread.
double WindowUpdate(const zelvo::UpdateContext& ctx, const zelvo::GlobalConfig& cfg,
                    const zelvo::UpdateManifest& manifest) {
    ForgetInstallation(ctx.folders);
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    const auto start = Clock::now();
    double seconds = 0;
    {
        zelvo::InstallationWindow window;
        window.Show();
        ctx.Runner().Post([&] {
            try {
                const zelvo::RunInputs inputs = zelvo::FullUpdateInputs(ctx, cfg, manifest, zelvo::InstalledRecord::Read(ctx.folders));
                zelvo::UpdateFlow(ctx, inputs).BeginUpdateAsync(window.StatusHandler());
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        });
        while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        seconds = Seconds(start);
        // Reports still queued for the window need the UI thread; let them land before it goes.
        std::atomic<bool> drained{false};
        std::thread drain([&] {
            ctx.Runner().Drain();
            drained = true;
        });
        while (!drained) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        drain.join();
        std::printf("  window: %.3f s more until every report was shown\n", Seconds(start) - seconds);
    }
    if (failure) throw std::runtime_error("the window's update failed: " + zelvo::FullText(failure));
    return seconds;
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path work = fs::absolute(WorkFolder(argc, argv));
    const fs::path www = work / "ui-www";
    const fs::path home = work / "ui-home";
    fs::create_directories(www);
    const fs::path big = EnsurePackage(www, work, "big.7z", kBig);
    const fs::path small = EnsurePackage(www, work, "small.7z", kSmall);
    fs::remove_all(home);
    UsePrivateProfile(home);
    zelvo::SetLog(std::make_shared<spdlog::logger>("bench"));  // no log lines between the figures

    zelvo::testing::NginxServer server(www);
    zelvo::ContextOptions options;
    options.root = zelvo::ZelvoFolders::FromRoamingAppData().RootFolder();
    options.ownFile = zelvo::platform::RunningExecutablePath();
    options.extraCaFile = server.CaFile().string();
    options.sleeper = std::make_shared<zelvo::RecordingSleeper>();  // no fixed pauses in either run
    const zelvo::UpdateContext ctx(options);
    zelvo::GlobalConfig cfg;
    cfg.Endpoints = zelvo::RecordList<std::string>{server.Host()};
    cfg.baseUrl = "{domain}/{version}/{package}";
    cfg.Self = zelvo::UpdaterManifestInfo{"0000", "{domain}/launcher"};
    auto release = [](const fs::path& package) {
        zelvo::UpdateManifest manifest;
        manifest.Version = "1.0.0";
        manifest.Packages = zelvo::RecordList<zelvo::UpdatePackage>{zelvo::UpdatePackage{
            package.filename().string(), {}, zelvo::ZelvoHashing::ComputeSha256Async(package), {}}};
        manifest.PostInstallHooks = zelvo::RecordList<zelvo::PostInstallHook>{};
        manifest.ExecOs =
            zelvo::ExecOs{{}, zelvo::ExecTarget{"1.0.0/payload.bin", zelvo::RecordList<std::string>{}}, {}};
        return manifest;
    };
    const zelvo::UpdateManifest manifest = release(big);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);  // as the program draws
    QApplication app(argc, argv);

    // Memory first: the engine alone, then the window after a small update (Qt and the scene
    // graph); the big updates below must not add to it.
    HeadlessUpdate(ctx, cfg, manifest);
    const double rssHeadless = PeakRssMiB();
    WindowUpdate(ctx, cfg, release(small));
    const double rssWindowSmall = PeakRssMiB();

    // Times: the two alternate, so that neither has the warmer caches or the quieter machine.
    double headless = 1e300, windowed = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        windowed = std::min(windowed, WindowUpdate(ctx, cfg, manifest));
        headless = std::min(headless, HeadlessUpdate(ctx, cfg, manifest));
        std::printf("after run %d: headless %.3f s, window %.3f s (best so far)\n", i + 1, headless, windowed);
        std::fflush(stdout);
    }
    const double rssWindow = PeakRssMiB();
    ForgetInstallation(ctx.folders);
    std::printf("full update of 512 MiB, window over headless %.3f (goal below 1.10); peak RSS %.1f MiB headless, "
                "with the window %.1f MiB after 64 MiB and %.1f MiB after 512 MiB\n",
                windowed / headless, rssHeadless, rssWindowSmall, rssWindow);
    std::printf("window: ratio %.2f\n", windowed / headless);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_window: %s\n", e.what());
    return 1;
}
