#pragma once
// GET of one JSON document over HTTPS: HTTP/1.1, compressed answers accepted, 100 s for the
// whole call, at most 10 redirects and never to plain HTTP. A failure of the transfer or of
// the reading names the method and the address.
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "documents/document_signature.h"
#include "net/http_client.h"

namespace zelvo {

// One client for every document of the process: the manifest fetch reuses the bootstrap
// fetch's connection (no second TCP and TLS handshake) and its parsed CA store.
const net::HttpClient& DocumentClient();

// With keys to trust, the document's signature (url + ".sig", on the same client) must verify
// before anything reads the body. Throws SignatureError naming the document, its address and
// the reason. Without keys it does nothing.
void VerifyFetchedDocument(SignedDocument kind, const std::string& url, std::string_view body,
                           const TrustedKeys& trusted);

template <class Read>
auto FetchDocument(const std::string& url, SignedDocument kind, const TrustedKeys& trusted, Read read)
    -> decltype(read(std::string_view{})) {
    const std::string body = DocumentClient().GetString(url);
    VerifyFetchedDocument(kind, url, body, trusted);
    try {
        return read(std::string_view(body));
    } catch (const std::exception&) {
        ThrowNested<JsonError>("GET " + url + " returned an unreadable document");
    }
}

}  // namespace zelvo
