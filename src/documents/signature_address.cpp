/*
 * Derives a signature's address from a document's SHA-256. The variants taking document bytes hash
 * them and hand over to the OfHash variants, so both routes give the same address for the same
 * bytes.
 */
#include "documents/signature_address.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/sha256.h"

namespace zelvo {

std::string Sha256Hex(std::string_view bytes) {
    platform::Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    // Two digits per byte with leading zeros: 0x0a becomes "0a", so 32 bytes give 64 digits.
    return fmt::format("{:02x}", fmt::join(digest.Final(), ""));
}

std::string SignaturePathOfHash(SignedDocument kind, std::string_view scope, std::string_view sha256Hex) {
    // The scope enters the path for releases only; for the bootstrap document it is ignored.
    const std::string folder =
        kind == SignedDocument::Bootstrap ? "signatures/bootstrap/" : "signatures/releases/" + std::string(scope) + "/";
    return folder + std::string(sha256Hex) + ".sig";
}

std::string SignaturePath(SignedDocument kind, std::string_view scope, std::string_view document) {
    return SignaturePathOfHash(kind, scope, Sha256Hex(document));
}

std::string SignatureUrlOfHash(std::string_view documentUrl, SignedDocument kind, std::string_view scope,
                               std::string_view sha256Hex) {
    const auto authority = documentUrl.find("://");
    // The search starts past "://" so its slashes are not taken for the path's. With no path, npos
    // makes substr keep the whole URL.
    const auto pathStart = documentUrl.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    return std::string(documentUrl.substr(0, pathStart)) + "/" + SignaturePathOfHash(kind, scope, sha256Hex);
}

std::string SignatureUrl(std::string_view documentUrl, SignedDocument kind, std::string_view scope,
                         std::string_view document) {
    return SignatureUrlOfHash(documentUrl, kind, scope, Sha256Hex(document));
}

}  // namespace zelvo
