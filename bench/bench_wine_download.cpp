// The download phase as the Windows program runs it (Schannel libcurl, the Win32 file layer),
// for bench/wine-download: one DownloadReleaseAsync of packages on the host, starting without
// packages. Timed from outside, as curl.exe is, so both sides pay one Wine process start.
//   bench_wine_download <root folder> <host:port> <CA file> <version> <name>=<sha256>...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "update/download_manager.h"
#include "update/update_context.h"

int main(int argc, char** argv) try {
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_wine_download <root> <host:port> <CA file> <version> <name>=<sha256>...\n");
        return 2;
    }
    namespace fs = std::filesystem;
    zelvo::SetLog(std::make_shared<spdlog::logger>("bench"));  // no log lines between the figures
    zelvo::ContextOptions options;
    options.root = fs::absolute(argv[1]);
    // Outside the root: a setup program, so no launcher of the installation is planned.
    options.ownFile = options.root.parent_path() / "ZelvoChat_Setup.exe";
    options.extraCaFile = argv[3];
    const zelvo::UpdateContext ctx(options);
    zelvo::GlobalConfig cfg;
    cfg.Endpoints = zelvo::RecordList<std::string>{argv[2]};
    cfg.baseUrl = "{domain}/{version}/{package}";
    zelvo::UpdateManifest manifest;
    manifest.Version = argv[4];
    manifest.Packages = zelvo::RecordList<zelvo::UpdatePackage>{};
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        manifest.Packages->push_back(zelvo::UpdatePackage{arg.substr(0, eq), std::nullopt, arg.substr(eq + 1), std::nullopt});
    }
    // The plan wants a start target; the client itself is never started here.
    manifest.ExecOs = zelvo::ExecOs{zelvo::ExecTarget{"1.0.0/client.exe", zelvo::RecordList<std::string>{}}, {}, {}};
    const zelvo::RunInputs inputs = zelvo::FullUpdateInputs(ctx, cfg, manifest);
    zelvo::DownloadManager dm(ctx, inputs);
    const zelvo::UpdateStatusHandler handler([](const zelvo::DownloadProgressWithNameArgs&) {},
                                             [](const zelvo::UnpackWithNameArgs&) {},
                                             [](const zelvo::GenericWithNameArgs&) {}, [](zelvo::UpdateStepKind) {});
    fs::remove_all(ctx.folders.PackagesFolder());
    dm.DownloadReleaseAsync(handler);
    ctx.Runner().Drain();
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_wine_download: %s\n", e.what());
    return 1;
}
