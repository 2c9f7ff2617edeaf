// Downloading a 512 MiB package from the nginx TLS host: DownloadManager::DownloadPackage
// against `curl` fetching the same file from the same server. The engine runs twice over: with
// a listener that only counts progress reports, and with one that spends ~20 us on each, to
// show that a slow listener does not slow the transfer, and once more without handing reports
// to the pool, which shows what that costs. Peak memory after a 64 MiB and after
// the 512 MiB downloads shows whether memory follows the package size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/thread_pool.h"
#include "config/zelvo_folders.h"
#include "fixtures/nginx_server.h"
#include "update/download_manager.h"
#include "update/zelvo_hashing.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBigSize = 512ull << 20;
constexpr std::uint64_t kSmallSize = 64ull << 20;
constexpr std::uint64_t kPiece = 4096;
constexpr auto kSlowReport = std::chrono::microseconds(20);
constexpr int kRuns = 3;

// One report per 4096-byte piece plus the one at the end of the body.
std::uint64_t ExpectedReports(std::uint64_t size) { return (size + kPiece - 1) / kPiece + 1; }

// Incompressible input, made once per work folder and kept for later runs.
void EnsureInput(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
    std::error_code ec;
    const auto existing = fs::file_size(file, ec);
    if (!ec && existing == size) return;
    std::printf("writing %.0f MiB of random data to %s (once)...\n", MiB(size), file.c_str());
    std::fflush(stdout);
    WriteGeneratedFile(file, size, 1.0, seed);
}

void SetEnv(const char* name, const std::string& value) {
    if (setenv(name, value.c_str(), 1) != 0) throw std::runtime_error(std::string("setenv ") + name);
}

struct EngineTiming {
    double returned = 1e300;   // until DownloadPackage returned (best run)
    double delivered = 1e300;  // until its last report had run (best run)
    std::uint64_t reports = 0;
    std::uint64_t maxBacklog = 0;  // reports not yet run when DownloadPackage returned (worst run)
};

// Best of `runs`; each run starts with an idle pool and checks that no report went missing.
EngineTiming TimeEngine(const zelvo::GlobalConfig& cfg, const zelvo::UpdateManifest& manifest,
                        const std::string& package, std::uint64_t size, bool slowListener, int runs) {
    zelvo::DownloadManager dm(cfg, manifest);
    const zelvo::UpdatePackage pkg{package, {}, {}, {}};
    std::atomic<std::uint64_t> reports{0};
    auto doStatus = [&reports, slowListener](const zelvo::DownloadProgressWithNameArgs&) {
        if (slowListener) {
            const auto until = Clock::now() + kSlowReport;
            while (Clock::now() < until) {
            }
        }
        reports.fetch_add(1, std::memory_order_relaxed);
    };

    EngineTiming best;
    for (int i = 0; i < runs; ++i) {
        zelvo::ThreadPool::Global().Drain();
        reports = 0;
        const auto start = Clock::now();
        dm.DownloadPackage(pkg, doStatus);
        const auto returned = Clock::now();
        const std::uint64_t reportsAtReturn = reports.load();
        zelvo::ThreadPool::Global().Drain();
        const auto delivered = Clock::now();

        best.returned = std::min(best.returned, std::chrono::duration<double>(returned - start).count());
        best.delivered = std::min(best.delivered, std::chrono::duration<double>(delivered - start).count());
        best.reports = reports.load();
        best.maxBacklog = std::max(best.maxBacklog, best.reports - reportsAtReturn);
        if (best.reports != ExpectedReports(size))
            throw std::runtime_error("expected " + std::to_string(ExpectedReports(size)) + " reports, got " +
                                     std::to_string(best.reports));
        if (fs::file_size(zelvo::ZelvoFolders::Package(pkg)) != size)
            throw std::runtime_error("the engine's download of " + package + " has the wrong size");
    }
    return best;
}

void PrintEngine(const char* label, std::uint64_t size, const EngineTiming& t) {
    std::printf("%s: %.3f s (%.0f MiB/s) until DownloadPackage returned, %.3f s until the last report ran; "
                "%llu reports, up to %llu still queued at return\n",
                label, t.returned, MiB(size) / t.returned, t.delivered, static_cast<unsigned long long>(t.reports),
                static_cast<unsigned long long>(t.maxBacklog));
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path work = fs::absolute(WorkFolder(argc, argv));  // the XDG variables must be absolute
    const fs::path www = work / "download-www";
    const fs::path home = work / "download-home";
    fs::create_directories(www);
    fs::remove_all(home);
    fs::create_directories(home);
    EnsureInput(www / "big.bin", kBigSize, 7);
    EnsureInput(www / "small.bin", kSmallSize, 8);

    zelvo::testing::NginxServer server(www);
    // A profile of its own: the packages land under <home>/.zelvo-chat/.bundles.
    SetEnv("HOME", home.string());
    SetEnv("XDG_DATA_HOME", (home / "data").string());
    SetEnv("ZELVO_CA_FILE", server.CaFile().string());

    zelvo::GlobalConfig cfg;
    cfg.Endpoints = zelvo::RecordList<std::string>{server.Host()};
    cfg.baseUrl = "{domain}/{package}";
    zelvo::UpdateManifest manifest;
    manifest.Version = "1.0.0";
    std::printf("peak RSS at start: %.1f MiB\n", PeakRssMiB());

    // 64 MiB first: the peak memory it leaves is the yardstick for the 512 MiB runs.
    const EngineTiming small = TimeEngine(cfg, manifest, "small.bin", kSmallSize, false, kRuns);
    PrintEngine("engine 64 MiB, counting listener", kSmallSize, small);
    const double rssSmall = PeakRssMiB();
    std::printf("peak RSS after the 64 MiB downloads: %.1f MiB\n", rssSmall);

    // curl: one untimed run so that both sides read the served file from the page cache.
    const fs::path curlOut = home / "curl-big.bin";
    const std::vector<std::string> curlArgs = {"-sS", "--cacert", server.CaFile().string(), "-o", curlOut.string(),
                                               server.Url("/big.bin")};
    Run("curl", curlArgs);
    if (fs::file_size(curlOut) != kBigSize) throw std::runtime_error("curl's download has the wrong size");
    const double curl = BestSeconds(kRuns, [&] {
        fs::remove(curlOut);  // the engine deletes its old file too
        Run("curl", curlArgs);
    });
    fs::remove(curlOut);
    std::printf("curl 512 MiB: %.3f s (%.0f MiB/s)\n", curl, MiB(kBigSize) / curl);

    const EngineTiming counting = TimeEngine(cfg, manifest, "big.bin", kBigSize, false, kRuns);
    PrintEngine("engine 512 MiB, counting listener", kBigSize, counting);
    // The same transfer and 4096-byte writes with reports dropped on the transfer's thread: the
    // gap to the line above is what handing each report to the pool costs.
    const fs::path streamOut = home / "stream-big.bin";
    const double streamOnly = BestSeconds(kRuns, [&] {
        fs::remove(streamOut);
        std::ofstream out(streamOut, std::ios::binary | std::ios::trunc);
        zelvo::DownloadManager::DownloadStreamWithProgressAsync(server.Url("/big.bin"), out,
                                                                [](const zelvo::DownloadProgressArgs&) {});
        out.close();
        if (!out) throw std::runtime_error("cannot write " + streamOut.string());
    });
    fs::remove(streamOut);
    std::printf("engine 512 MiB, reports not posted (DownloadStreamWithProgressAsync): %.3f s (%.0f MiB/s)\n",
                streamOnly, MiB(kBigSize) / streamOnly);
    const double rssBig = PeakRssMiB();
    std::printf("peak RSS after the 512 MiB downloads: %.1f MiB\n", rssBig);

    const EngineTiming slowSmall = TimeEngine(cfg, manifest, "small.bin", kSmallSize, true, kRuns);
    PrintEngine("engine 64 MiB, 20 us listener", kSmallSize, slowSmall);
    const double rssSlowSmall = PeakRssMiB();
    std::printf("peak RSS after the 64 MiB downloads with the 20 us listener: %.1f MiB\n", rssSlowSmall);
    const EngineTiming slow = TimeEngine(cfg, manifest, "big.bin", kBigSize, true, kRuns);
    PrintEngine("engine 512 MiB, 20 us listener", kBigSize, slow);
    const double rssSlowBig = PeakRssMiB();
    std::printf("peak RSS after the 512 MiB downloads with the 20 us listener: %.1f MiB\n", rssSlowBig);

    // Checked last, so that hashing does not count in the memory figures above.
    const fs::path engineOut = zelvo::ZelvoFolders::Package(zelvo::UpdatePackage{"big.bin", {}, {}, {}});
    if (zelvo::ZelvoHashing::ComputeSha256Async(engineOut) != zelvo::ZelvoHashing::ComputeSha256Async(www / "big.bin"))
        throw std::runtime_error("the engine's download differs from the served file");
    fs::remove_all(home);

    std::printf("download ratio engine/curl: %.2f (512 MiB; peak RSS %.1f MiB after 64 MiB, %.1f MiB after 512 MiB)\n",
                counting.returned / curl, rssSmall, rssBig);
    std::printf("download ratio transfer-only/curl: %.2f (reports not posted)\n", streamOnly / curl);
    std::printf("download ratio slow-listener/curl: %.2f (transfer; %.2f until every report ran; peak RSS %.1f MiB "
                "after 64 MiB, %.1f MiB after 512 MiB)\n",
                slow.returned / curl, slow.delivered / curl, rssSlowSmall, rssSlowBig);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
}
