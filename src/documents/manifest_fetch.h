#pragma once
// The channel's release manifest, fetched once per start with the bootstrap fetch's client.
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

// GET of the channel's manifest URL, or of its address by hash when the bootstrap document
// names the channel's snapshot (which the bytes must then match); nothing when the body is the literal null. With
// `trusted` keys its signature must verify first, bound to `channel`; its claims go to
// `accepted` when given.
std::optional<UpdateManifest> FetchLatestManifestAsync(const net::Fetcher& client, const GlobalConfig& cfg,
                                                       const std::string& channel, const TrustedKeys& trusted,
                                                       SignatureClaims* accepted = nullptr);

}  // namespace zelvo
