#include "documents/manifest_fetch.h"

#include "documents/document_fetch.h"
#include "documents/document_limits.h"
#include "documents/endpoint_urls.h"
#include "documents/json_mapping.h"

namespace zelvo {

std::optional<UpdateManifest> FetchLatestManifestAsync(const net::Fetcher& client, const GlobalConfig& cfg,
                                                       const std::string& channel, const TrustedKeys& trusted,
                                                       SignatureClaims* accepted) {
    // Built first: a document without endpoints fails here, before any request. A bootstrap
    // document that names the manifest's hash binds the two: the manifest is fetched by that
    // hash (an immutable address) and must have it.
    const std::optional<std::string> snapshot = SnapshotHash(cfg, channel);
    const std::string url = ManifestAddress(cfg, channel);
    return FetchDocument(client, url, limits::kMaxReleaseManifestBytes, SignedDocument::ReleaseManifest,
                         SignatureCheck{trusted, channel, accepted, snapshot.value_or("")},
                         [](std::string_view body) {
        return json::ReadUpdateManifest(body, json::MemberMatch::IgnoreCase);
    });
}

}  // namespace zelvo
