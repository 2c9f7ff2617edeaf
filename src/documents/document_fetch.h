#pragma once
// GET of one JSON document over HTTPS: HTTP/1.1, compressed answers accepted, 100 s for the
// whole call, at most 10 redirects and never to plain HTTP. A failure of the transfer or of
// the reading names the method and the address.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "documents/document_signature.h"
#include "net/fetcher.h"

namespace zelvo {

// Both documents of a run are fetched with one client (the context's document fetcher), so the
// manifest fetch reuses the bootstrap fetch's connection: no second TCP and TLS handshake.

// What a fetched document must be signed for, and where its accepted claims go.
struct SignatureCheck {
    const TrustedKeys& trusted;          // empty: documents are not checked
    std::string scope;                   // the channel, or the bootstrap host[:port]
    SignatureClaims* accepted = nullptr; // filled once the signature verified
    // Non-empty: the SHA-256 the bytes must have (the bootstrap document's snapshot of a
    // manifest); checked with or without keys.
    std::string sha256;
};

// Bytes of another SHA-256 than `check.sha256` are refused (DocumentRefusedError). With keys
// to trust, the document's signature (at the address its bytes give, see
// signature_address.h, on the same client) must verify before anything reads the body.
// Throws SignatureError naming the document, its address and the reason. Without keys it does
// nothing.
void VerifyFetchedDocument(const net::Fetcher& client, SignedDocument kind, const std::string& url,
                           std::string_view body, const SignatureCheck& check);

// Reading stops as soon as the body passes `maxBytes` (see document_limits.h).
template <class Read>
auto FetchDocument(const net::Fetcher& client, const std::string& url, std::size_t maxBytes, SignedDocument kind,
                   const SignatureCheck& check, Read read) -> decltype(read(std::string_view{})) {
    const std::string body = client.GetString(url, maxBytes);
    VerifyFetchedDocument(client, kind, url, body, check);
    try {
        return read(std::string_view(body));
    } catch (const std::exception&) {
        ThrowNested<JsonError>("GET " + url + " returned an unreadable document");
    }
}

}  // namespace zelvo
