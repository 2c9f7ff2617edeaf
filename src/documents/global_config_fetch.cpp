// The bootstrap fetch: the first request of every start.
#include "documents/document_fetch.h"
#include "documents/document_limits.h"
#include "documents/endpoint_urls.h"
#include "documents/global_config.h"
#include "documents/json_mapping.h"
#include "net/fetcher.h"

namespace zelvo {

// Returns the parsed record itself, not a future, despite the name.
std::optional<GlobalConfig> GlobalConfig::FetchGlobalConfigAsync(const net::Fetcher& client,
                                                                const std::string& bootstrapHost,
                                                                const TrustedKeys& trusted, SignatureClaims* accepted) {
    const std::string url = BootstrapUrl(bootstrapHost);
    // The host serves twice, in the address and as the value the signature is bound to. The last
    // field, which carries a snapshot hash in the manifest fetch, has no source here and stays
    // blank.
    return FetchDocument(client, url, limits::kMaxBootstrapBytes, SignedDocument::Bootstrap,
                         SignatureCheck{trusted, bootstrapHost, accepted, {}},
                         [](std::string_view body) {
        return json::ReadGlobalConfig(body, json::MemberMatch::IgnoreCase);
    });
}

}  // namespace zelvo
