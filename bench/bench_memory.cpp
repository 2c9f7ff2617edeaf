// Peak memory of a full headless update whose one package unpacks to <files> x 128 MiB,
// served by the nginx TLS host. bench/memory makes the data with the first mode and packs it
// with zelvo-publish, so that the measured process (the second mode) has only ever run the
// update:
//   bench_memory generate <folder> <files>               writes the release's files
//   bench_memory <work folder> <package sha256> <files>  updates from <work>/www/1.0.0/core.7z
// The last line is "memory: peak_rss_mib <n>"; nginx is a process of its own and not counted.
// It fails when n is not under 64 MiB plus 40 MiB per unpacking thread.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "common/sleeper.h"
#include "config/zelvo_folders.h"
#include "fixtures/nginx_server.h"
#include "platform/self_path.h"
#include "archive/unpack.h"
#include "update/update_context.h"
#include "update/installed_record.h"
#include "update/update_flow.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;

constexpr std::uint64_t kFileSize = 128ull << 20;  // 8 files: 1 GiB unpacked
constexpr const char* kVersion = "1.0.0";
constexpr const char* kPackage = "core.7z";
constexpr double kBaseLimitMiB = 64;
constexpr double kThreadLimitMiB = 40;
int fileCount = 8;  // set from the command line

std::string FileName(int i) { return "part-" + std::to_string(i) + ".bin"; }

// From all text to mostly random, so the package holds both kinds of LZMA work.
void Generate(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < fileCount; ++i) WriteGeneratedFile(folder / FileName(i), kFileSize, i / double(fileCount), i + 1);
}

// Fails unless every file of the release was unpacked whole.
std::uint64_t CheckInstalled(const zelvo::ZelvoFolders& folders) {
    const fs::path folder = folders.RootFolder() / kVersion;
    std::uint64_t total = 0;
    for (int i = 0; i < fileCount; ++i) {
        const fs::path file = folder / FileName(i);
        if (!fs::is_regular_file(file)) throw std::runtime_error("not unpacked: " + file.string());
        total += fs::file_size(file);
    }
    if (total != fileCount * kFileSize)
        throw std::runtime_error("unpacked " + std::to_string(total) + " bytes, expected " +
                                 std::to_string(fileCount * kFileSize));
    return total;
}

int Update(const fs::path& work, const std::string& sha256) {
    const fs::path package = work / "www" / kVersion / kPackage;
    if (!fs::is_regular_file(package)) throw std::runtime_error("no package at " + package.string());
    UsePrivateProfile(work / "home");
    zelvo::testing::NginxServer server(work / "www");
    zelvo::ContextOptions options;
    options.root = zelvo::ZelvoFolders::FromRoamingAppData().RootFolder();
    options.ownFile = zelvo::platform::RunningExecutablePath();
    options.extraCaFile = server.CaFile().string();
    // The fixed pauses only let a person follow the progress list; they cost no memory.
    auto sleeper = std::make_shared<zelvo::RecordingSleeper>();
    options.sleeper = sleeper;
    const zelvo::UpdateContext ctx(options);
    zelvo::GlobalConfig cfg;
    cfg.Endpoints = zelvo::RecordList<std::string>{server.Host()};
    cfg.baseUrl = "{domain}/{version}/{package}";
    cfg.Self = zelvo::UpdaterManifestInfo{"0000", "{domain}/launcher"};  // not run from the root: no self-update
    zelvo::UpdateManifest manifest;
    manifest.Version = kVersion;
    manifest.Packages = zelvo::RecordList<zelvo::UpdatePackage>{zelvo::UpdatePackage{kPackage, {}, sha256, {}}};
    manifest.PostInstallHooks = zelvo::RecordList<zelvo::PostInstallHook>{};
    manifest.ExecOs = zelvo::ExecOs{{}, zelvo::ExecTarget{std::string(kVersion) + "/" + FileName(0), zelvo::RecordList<std::string>{}}, {}};

    std::printf("package: %.1f MiB packed, %.0f MiB unpacked in %d files\n", MiB(fs::file_size(package)),
                MiB(fileCount * kFileSize), fileCount);
    std::printf("peak RSS at start (nginx running, before the update): %.1f MiB\n", PeakRssMiB());
    std::fflush(stdout);

    // A listener that only counts, so that all memory seen is the engine's.
    std::atomic<std::uint64_t> downloads{0}, unpacks{0}, generics{0}, steps{0};
    std::atomic<bool> completed{false};
    std::atomic<double> peakDownloaded{0};  // the Verify step starts once the package is on disk
    const zelvo::UpdateStatusHandler counting([&](const auto&) { ++downloads; }, [&](const auto&) { ++unpacks; },
                                              [&](const auto&) { ++generics; },
                                              [&](zelvo::UpdateStepKind step) {
                                                  ++steps;
                                                  if (step == zelvo::UpdateStepKind::Verify) peakDownloaded = PeakRssMiB();
                                                  if (step == zelvo::UpdateStepKind::Complete) completed = true;
                                              });
    const auto start = std::chrono::steady_clock::now();
    const zelvo::RunInputs inputs = zelvo::FullUpdateInputs(ctx, cfg, manifest, zelvo::InstalledRecord::Read(ctx.folders));
    zelvo::UpdateFlow(ctx, inputs).BeginUpdateAsync(counting);
    ctx.Runner().Drain();  // reports still queued are part of the run
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.Stop();

    if (!completed) throw std::runtime_error("the update never reported Complete");
    const std::uint64_t unpacked = CheckInstalled(ctx.folders);
    std::printf("update: %.1f s; %.0f MiB unpacked; events: %llu download, %llu unpack, %llu generic, %llu step; "
                "%.1f s of pauses skipped\n",
                seconds, MiB(unpacked), static_cast<unsigned long long>(downloads.load()),
                static_cast<unsigned long long>(unpacks.load()), static_cast<unsigned long long>(generics.load()),
                static_cast<unsigned long long>(steps.load()),
                std::chrono::duration<double>(sleeper->Total()).count());
    std::printf("peak RSS after the download: %.1f MiB\n", peakDownloaded.load());
    std::printf("download_events %llu\n", static_cast<unsigned long long>(downloads.load()));
    const double peak = std::round(PeakRssMiB() * 10) / 10;  // the figure as printed
    const unsigned threads = zelvo::archive::DefaultUnpackConcurrency();
    const double limit = kBaseLimitMiB + kThreadLimitMiB * threads;
    std::printf("bound: %.0f MiB (%u unpacking threads)\n", limit, threads);
    if (peak >= limit) std::fprintf(stderr, "bench_memory: peak RSS is not under %.0f MiB\n", limit);
    std::fflush(stderr);
    std::printf("memory: peak_rss_mib %.1f\n", peak);
    return peak < limit ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_memory generate <folder> <files> | bench_memory <work folder> <package sha256> <files>\n");
        return 2;
    }
    fileCount = std::stoi(argv[3]);
    if (std::string(argv[1]) == "generate") {
        Generate(argv[2]);
        return 0;
    }
    return Update(fs::absolute(argv[1]), argv[2]);  // the XDG variables must be absolute
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_memory: %s\n", e.what());
    return 1;
}
