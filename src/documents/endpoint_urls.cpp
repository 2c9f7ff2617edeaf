// The manifest, package and launcher URLs built from the bootstrap document's templates.
// Placeholders are replaced one after another, each on the result of the previous one; values
// go in unescaped and an absent value removes its placeholder.
#include "documents/endpoint_urls.h"

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {
// Only the first endpoint is ever used; later entries are no fallback.
const std::string& FirstEndpoint(const GlobalConfig& cfg) {
    if (!cfg.Endpoints) throw InvalidDataError("GlobalConfig.Endpoints is absent");
    if (cfg.Endpoints->empty()) throw InvalidDataError("GlobalConfig.Endpoints has no elements");
    const auto& first = cfg.Endpoints->front();
    if (!first) throw InvalidDataError("the first entry of GlobalConfig.Endpoints is null");
    return *first;
}

std::string BootstrapUrl(const std::string& bootstrapHost) { return "https://" + bootstrapHost + "/manifest.json"; }

std::string ManifestUrlTemplate(const GlobalConfig& cfg) {
    return "https://" + FirstEndpoint(cfg) + "/" + cfg.Manifest.value_or("");
}

std::string PublishedManifestTemplate(const std::string& bootstrapHost) {
    return "https://" + bootstrapHost + "/" + kPublishedManifestPath;
}

std::string ManifestUrlFor(std::string manifestTemplate, const std::string& channel) {
    return text::ReplaceAll(std::move(manifestTemplate), "{channel}", channel);
}

std::string BuildManifestUrl(const GlobalConfig& cfg, const std::string& channel) {
    return ManifestUrlFor(ManifestUrlTemplate(cfg), channel);
}

std::string BuildPackageUrl(const GlobalConfig& cfg, const UpdateManifest& manifest,
                                          const UpdatePackage& pkg, const std::string& channel) {
    const std::string& domain = FirstEndpoint(cfg);
    std::string url = "https://" + cfg.baseUrl.value_or("");
    url = text::ReplaceAll(std::move(url), "{domain}", domain);
    url = text::ReplaceAll(std::move(url), "{platform}", kUrlPlatform);
    url = text::ReplaceAll(std::move(url), "{channel}", channel);
    url = text::ReplaceAll(std::move(url), "{version}", manifest.Version.value_or(""));
    return text::ReplaceAll(std::move(url), "{package}", pkg.PackageName.value_or(""));
}

// The launcher is the same on every channel: only "{domain}" is replaced.
std::string BuildLauncherUrl(const GlobalConfig& cfg) {
    if (!cfg.Self) throw InvalidDataError("GlobalConfig.Self is absent");
    std::string url = "https://" + cfg.Self->Url.value_or("");
    return text::ReplaceAll(std::move(url), "{domain}", FirstEndpoint(cfg));
}

std::optional<std::string> SnapshotHash(const GlobalConfig& cfg, const std::string& channel) {
    if (!cfg.Snapshots || !cfg.ManifestByHash) return std::nullopt;
    for (const auto& snapshot : *cfg.Snapshots)
        if (snapshot && snapshot->Channel == channel && snapshot->Hash) return snapshot->Hash;
    return std::nullopt;
}

std::string BuildManifestByHashUrl(const GlobalConfig& cfg, const std::string& channel, const std::string& hash) {
    std::string url = "https://" + FirstEndpoint(cfg) + "/" + cfg.ManifestByHash.value_or("");
    url = text::ReplaceAll(std::move(url), "{channel}", channel);
    return text::ReplaceAll(std::move(url), "{hash}", hash);
}

std::string ManifestAddress(const GlobalConfig& cfg, const std::string& channel) {
    const std::optional<std::string> snapshot = SnapshotHash(cfg, channel);
    return snapshot ? BuildManifestByHashUrl(cfg, channel, *snapshot) : BuildManifestUrl(cfg, channel);
}

}  // namespace zelvo
