#pragma once
// The manifest, package and launcher URLs built from the bootstrap document's templates.
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

// The first entry of the bootstrap document's endpoints (the only one used). Throws
// InvalidDataError when the list is absent, empty or starts with null.
const std::string& FirstEndpoint(const GlobalConfig& cfg);

// https://<bootstrapHost>/manifest.json
std::string BootstrapUrl(const std::string& bootstrapHost);

// The release manifest's address with "{channel}" still in it; BuildManifestUrl fills it in.
std::string ManifestUrlTemplate(const GlobalConfig& cfg);
std::string ManifestUrlFor(std::string manifestTemplate, const std::string& channel);
// Where the release tool puts every channel's manifest: what a launcher that has never read the
// bootstrap document can expect on the bootstrap host.
inline constexpr const char* kPublishedManifestPath = "releases/{channel}/manifest.json";
std::string PublishedManifestTemplate(const std::string& bootstrapHost);

// `channel` is the run's channel (ZelvoUpdateChannel::GetChannel, resolved once).
std::string BuildManifestUrl(const GlobalConfig& cfg, const std::string& channel);
std::string BuildPackageUrl(const GlobalConfig& cfg, const UpdateManifest& manifest, const UpdatePackage& pkg,
                            const std::string& channel);
std::string BuildLauncherUrl(const GlobalConfig& cfg);

// The SHA-256 the bootstrap document names for `channel`'s current release manifest
// ("snapshots"); nothing when it names none or gives no address by hash ("manifestByHash").
std::optional<std::string> SnapshotHash(const GlobalConfig& cfg, const std::string& channel);
// The immutable address of `channel`'s manifest with that hash: manifestByHash below the first
// endpoint, {channel} and {hash} replaced.
std::string BuildManifestByHashUrl(const GlobalConfig& cfg, const std::string& channel, const std::string& hash);
// Where this launcher fetches `channel`'s manifest: by hash when the document names a snapshot,
// else the plain address.
std::string ManifestAddress(const GlobalConfig& cfg, const std::string& channel);

// The value of "{platform}" in package URLs; the same on every build.
inline constexpr const char* kUrlPlatform = "windows";

}  // namespace zelvo
