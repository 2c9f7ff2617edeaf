// The channel's release manifest, fetched once per start with the bootstrap fetch's settings.
#include "config/zelvo_folders.h"
#include "documents/document_fetch.h"
#include "documents/document_limits.h"
#include "documents/json_mapping.h"
#include "documents/update_manifest.h"

namespace zelvo {

std::optional<UpdateManifest> UpdateManifest::FetchLatestManifestAsync(const net::HttpClient& client,
                                                                      const GlobalConfig& cfg, const std::string& channel,
                                                                      const TrustedKeys& trusted,
                                                                      SignatureClaims* accepted) {
    // Built first: a document without endpoints fails here, before any request.
    const std::string url = ZelvoFolders::BuildManifestUrl(cfg, channel);
    return FetchDocument(client, url, limits::kMaxReleaseManifestBytes, SignedDocument::ReleaseManifest,
                         SignatureCheck{trusted, channel, accepted},
                         [](std::string_view body) {
        return json::ReadUpdateManifest(body, json::MemberMatch::IgnoreCase);
    });
}

}  // namespace zelvo
