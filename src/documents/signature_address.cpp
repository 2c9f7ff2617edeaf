#include "documents/signature_address.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/sha256.h"

namespace zelvo {

std::string Sha256Hex(std::string_view bytes) {
    platform::Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return fmt::format("{:02x}", fmt::join(digest.Final(), ""));
}

std::string SignaturePath(SignedDocument kind, std::string_view scope, std::string_view document) {
    const std::string folder =
        kind == SignedDocument::Bootstrap ? "signatures/bootstrap/" : "signatures/releases/" + std::string(scope) + "/";
    return folder + Sha256Hex(document) + ".sig";
}

std::string SignatureUrl(std::string_view documentUrl, SignedDocument kind, std::string_view scope,
                         std::string_view document) {
    const auto authority = documentUrl.find("://");
    const auto pathStart = documentUrl.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    return std::string(documentUrl.substr(0, pathStart)) + "/" + SignaturePath(kind, scope, document);
}

}  // namespace zelvo
