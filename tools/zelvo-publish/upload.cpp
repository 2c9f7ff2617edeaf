#include "upload.h"

#include <fmt/format.h>

#include "common/errors.h"
#include "external_tool.h"
#include "host_tree.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// Immutable objects may be kept for a year; documents only briefly, so that a release reaches
// every launcher within a minute or two of its upload.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr const char* kDocument = "public, max-age=60";
constexpr const char* kDownloadLink = "public, max-age=300";

void RequireFile(const fs::path& file, const std::string& namedBy) {
    if (!fs::is_regular_file(file))
        throw InvalidDataError(fmt::format("{} names {}, which the host tree does not hold: nothing was uploaded",
                                           namedBy, file.string()));
}

void CheckComplete(const HostTree& tree) {
    const auto cfg = tree.ReadBootstrap();
    if (!cfg) throw InvalidDataError("no bootstrap document at " + tree.BootstrapFile().string() + ": nothing was uploaded");
    const std::string domain = "{domain}/";
    if (cfg->Self && cfg->Self->Url && cfg->Self->Url->rfind(domain, 0) == 0)
        RequireFile(tree.Root() / cfg->Self->Url->substr(domain.size()), tree.BootstrapFile().string());
    for (const char* channel : {"live", "beta", "canary"}) {
        const auto manifest = tree.ReadChannelManifest(channel);
        if (!manifest || !manifest->Version || !manifest->Packages) continue;
        for (const auto& pkg : *manifest->Packages)
            if (pkg && pkg->PackageName)
                RequireFile(tree.PackagesFolder(*manifest->Version) / *pkg->PackageName, tree.ChannelManifestFile(channel).string());
    }
}

}  // namespace

const std::vector<UploadStage>& UploadStages() {
    static const std::vector<UploadStage> stages{
        {"packages and launchers", {"/packages/**", "/launcher/*/**"}, kImmutable, true},
        // A signature's address comes from its document's bytes, but `sign` (a new serial, a
        // renewed expiry) rewrites it there: replaced in place and kept briefly, before the
        // documents that need it. An older copy a cache still holds verifies the same bytes.
        {"signatures", {"/signatures/**"}, kDocument},
        {"channel manifests", {"/releases/**"}, kDocument},
        {"launcher download link", {std::string("/launcher/") + kLauncherFileName}, kDownloadLink},
        {"bootstrap document", {"/manifest.json", "/manifest.json.sig"}, kDocument},
    };
    return stages;
}

void Upload(const UploadRequest& request, const std::function<void(const std::string&)>& say) {
    if (!fs::is_directory(request.hostDir)) throw InvalidDataError("host tree is not a folder: " + request.hostDir.string());
    if (request.destination.empty()) throw InvalidDataError("upload needs a destination (--to remote:path)");
    CheckComplete(HostTree(request.hostDir));
    for (const auto& stage : UploadStages()) {
        say(fmt::format("uploading {} ({})", stage.what, stage.cacheControl));
        std::vector<std::string> args{"copy", request.hostDir.string(), request.destination};
        for (const auto& pattern : stage.includes) args.insert(args.end(), {"--include", pattern});
        args.insert(args.end(), {"--header-upload", std::string("Cache-Control: ") + stage.cacheControl});
        // Compared by content, so that a changed package is refused whatever its times say.
        if (stage.immutable) args.insert(args.end(), {"--immutable", "--checksum"});
        try {
            RunTool(request.rclone, args);
        } catch (const std::exception&) {
            ThrowNested<IoError>(fmt::format("upload of the {} from {} to {} failed; the stages before it are in place",
                                             stage.what, request.hostDir.string(), request.destination));
        }
    }
    say("uploaded " + request.hostDir.string() + " to " + request.destination);
}

}  // namespace zelvo::publish
