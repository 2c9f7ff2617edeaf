#pragma once
// The bootstrap document: endpoints, URL templates and the newest launcher.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_signature.h"

namespace zelvo {
namespace net {
class Fetcher;
}

// Lists keep absent entries (a JSON null inside an array) so that a document round-trips.
template <class T>
using RecordList = std::vector<std::optional<T>>;

struct UpdaterManifestInfo {
    std::optional<std::string> LatestHash{};
    std::optional<std::string> Url{};
    // Optional members that launchers without them ignore.
    std::optional<std::int64_t> Size{};             // "size": bytes of the launcher file
    std::optional<std::int64_t> TrustGeneration{};  // "trustGeneration": of the launcher it names
    bool operator==(const UpdaterManifestInfo&) const = default;
};

// The SHA-256 of a channel's current release manifest, by which it is fetched.
struct ChannelSnapshot {
    std::optional<std::string> Channel{};  // "channel"
    std::optional<std::string> Hash{};     // "hash": SHA-256 of the manifest's bytes
    bool operator==(const ChannelSnapshot&) const = default;
};

struct GlobalConfig {
    std::optional<RecordList<std::string>> Endpoints{};
    std::optional<RecordList<std::string>> LimitedRegions{};
    std::optional<std::string> baseUrl{};
    std::optional<std::string> Manifest{};
    std::optional<UpdaterManifestInfo> Self{};
    // Optional members that launchers without them ignore.
    std::optional<RecordList<ChannelSnapshot>> Snapshots{};  // "snapshots"
    // "manifestByHash": the address template of a manifest by its hash ({channel}, {hash}).
    std::optional<std::string> ManifestByHash{};
    bool operator==(const GlobalConfig&) const = default;

    // GET https://<bootstrapHost>/manifest.json; nothing when the body is the literal null.
    // With `trusted` keys its signature must verify first (documents/document_signature.h),
    // bound to `bootstrapHost`; its claims go to `accepted` when given.
    static std::optional<GlobalConfig> FetchGlobalConfigAsync(const net::Fetcher& client,
                                                              const std::string& bootstrapHost,
                                                              const TrustedKeys& trusted,
                                                              SignatureClaims* accepted = nullptr);
};

std::string ToString(const UpdaterManifestInfo& v);
std::string ToString(const ChannelSnapshot& v);
std::string ToString(const GlobalConfig& v);

}  // namespace zelvo
