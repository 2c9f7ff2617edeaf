// The download phase of a release of 8 packages of 64 MiB from the nginx TLS host: the engine's
// DownloadReleaseAsync (hash checks, the 8 downloads side by side, the 8 verifications) against
// `curl --parallel` fetching the same files from the same server. The engine runs once more
// with a listener that spends ~20 us on every progress report, to show that a slow listener
// does not slow the transfers. Peak memory shows that nothing follows the package size.
//   bench_download <work folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/log.h"
#include "config/zelvo_folders.h"
#include "fixtures/nginx_server.h"
#include "platform/self_path.h"
#include "update/download_manager.h"
#include "update/update_context.h"
#include "update/zelvo_hashing.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 8;
constexpr std::uint64_t kPackageSize = 64ull << 20;
constexpr auto kSlowReport = std::chrono::microseconds(20);
constexpr int kRuns = 3;

std::string PackageName(int i) { return "pkg" + std::to_string(i) + ".7z"; }

struct PhaseTiming {
    double downloads = 1e300;  // until the verifications began (best run)
    double phase = 1e300;      // until DownloadReleaseAsync returned (best run)
};

// Best of `runs`; every run starts without packages, so all 8 are fetched and verified again.
PhaseTiming TimePhase(const zelvo::UpdateContext& ctx, const zelvo::GlobalConfig& cfg,
                      const zelvo::UpdateManifest& manifest, bool slowListener) {
    const zelvo::RunInputs inputs = zelvo::FullUpdateInputs(ctx, cfg, manifest);
    zelvo::DownloadManager dm(ctx, inputs);
    Clock::time_point start, verifyStart;
    const zelvo::UpdateStatusHandler handler(
        [slowListener](const zelvo::DownloadProgressWithNameArgs&) {
            if (!slowListener) return;
            const auto until = Clock::now() + kSlowReport;
            while (Clock::now() < until) {
            }
        },
        [](const zelvo::UnpackWithNameArgs&) {}, [](const zelvo::GenericWithNameArgs&) {},
        [&](zelvo::UpdateStepKind step) {
            if (step == zelvo::UpdateStepKind::Verify) verifyStart = Clock::now();
        });
    PhaseTiming best;
    for (int i = 0; i < kRuns; ++i) {
        fs::remove_all(ctx.folders.PackagesFolder());
        ctx.Runner().Drain();
        start = Clock::now();
        dm.DownloadReleaseAsync(handler);
        const auto end = Clock::now();
        best.downloads = std::min(best.downloads, std::chrono::duration<double>(verifyStart - start).count());
        best.phase = std::min(best.phase, std::chrono::duration<double>(end - start).count());
    }
    ctx.Runner().Drain();
    return best;
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path work = fs::absolute(WorkFolder(argc, argv));  // the XDG variables must be absolute
    zelvo::SetLog(std::make_shared<spdlog::logger>("bench"));    // no log lines between the figures
    const fs::path www = work / "www";
    const fs::path home = work / "home";
    const fs::path curlOut = work / "curl";
    fs::create_directories(www / "1.0.0");
    fs::create_directories(curlOut);

    zelvo::UpdateManifest manifest;
    manifest.Version = "1.0.0";
    manifest.Packages = zelvo::RecordList<zelvo::UpdatePackage>{};
    manifest.ExecOs = zelvo::ExecOs{{}, zelvo::ExecTarget{"1.0.0/client", zelvo::RecordList<std::string>{}}, {}};
    for (int i = 0; i < kPackages; ++i) {
        const fs::path file = www / "1.0.0" / PackageName(i);
        WriteGeneratedFile(file, kPackageSize, 1.0, 7 + i);  // incompressible, as packed packages are
        manifest.Packages->push_back(
            zelvo::UpdatePackage{PackageName(i), std::nullopt, zelvo::ZelvoHashing::ComputeSha256Async(file), std::nullopt});
    }

    zelvo::testing::NginxServer server(www);
    UsePrivateProfile(home);  // the packages land under <home>/data/.zelvo-chat/.bundles
    zelvo::ContextOptions options;
    options.root = zelvo::ZelvoFolders::FromRoamingAppData().RootFolder();
    options.ownFile = zelvo::platform::RunningExecutablePath();
    options.extraCaFile = server.CaFile().string();
    const zelvo::UpdateContext ctx(options);
    zelvo::GlobalConfig cfg;
    cfg.Endpoints = zelvo::RecordList<std::string>{server.Host()};
    cfg.baseUrl = "{domain}/{version}/{package}";
    const double rssStart = PeakRssMiB();

    std::vector<std::string> curlArgs{"-sS", "--http1.1", "--parallel", "--parallel-max", std::to_string(kPackages),
                                      "--cacert", server.CaFile().string()};
    for (int i = 0; i < kPackages; ++i) {
        curlArgs.push_back("-o");
        curlArgs.push_back((curlOut / PackageName(i)).string());
        curlArgs.push_back(server.Url("/1.0.0/" + PackageName(i)));
    }
    Run("curl", curlArgs);  // untimed: both sides then read the served files from the page cache
    const double curl = BestSeconds(kRuns, [&] {
        fs::remove_all(curlOut);
        fs::create_directories(curlOut);
        Run("curl", curlArgs);
    });
    for (int i = 0; i < kPackages; ++i)
        if (fs::file_size(curlOut / PackageName(i)) != kPackageSize) throw std::runtime_error("curl's download has the wrong size");
    fs::remove_all(curlOut);

    const PhaseTiming counting = TimePhase(ctx, cfg, manifest, false);
    const double rssAfter = PeakRssMiB();
    const PhaseTiming slow = TimePhase(ctx, cfg, manifest, true);

    const double total = MiB(kPackages * kPackageSize);
    std::printf("%d x %.0f MiB, best of %d: curl --parallel %.3f s (%.0f MiB/s)\n", kPackages, MiB(kPackageSize), kRuns,
                curl, total / curl);
    std::printf("engine: downloads %.3f s (%.0f MiB/s), whole phase with verification %.3f s\n", counting.downloads,
                total / counting.downloads, counting.phase);
    std::printf("engine, 20 us listener: downloads %.3f s, whole phase %.3f s\n", slow.downloads, slow.phase);
    std::printf("downloads alone against curl: %.2f; peak RSS %.1f MiB at start, %.1f MiB after the phase\n",
                counting.downloads / curl, rssStart, rssAfter);
    std::printf("download: ratio %.2f\n", counting.phase / curl);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
}
