#pragma once
// The bootstrap document: endpoints, URL templates and the newest launcher.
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
    bool operator==(const UpdaterManifestInfo&) const = default;
};

struct GlobalConfig {
    std::optional<RecordList<std::string>> Endpoints{};
    std::optional<RecordList<std::string>> LimitedRegions{};
    std::optional<std::string> baseUrl{};
    std::optional<std::string> Manifest{};
    std::optional<UpdaterManifestInfo> Self{};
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
std::string ToString(const GlobalConfig& v);

}  // namespace zelvo
