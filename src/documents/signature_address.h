#pragma once
// Where a document's signature lies on the distribution host: found from the document's own
// bytes, so a cache that keeps one object longer than the other can never pair a document with
// another document's signature. The release tool writes each address once, before the
// document it signs, and the launcher asks for it on the connection that brought the document.
//   signatures/bootstrap/<sha256 of the bytes>.sig            bootstrap document
//   signatures/releases/<channel>/<sha256 of the bytes>.sig   release manifest of <channel>
// The channel is part of the address because a promoted manifest has the same bytes on two
// channels, each with a signature bound to its own channel.
#include <string>
#include <string_view>

#include "documents/document_signature.h"

namespace zelvo {

// Relative to the host's root, with '/' separators.
std::string SignaturePath(SignedDocument kind, std::string_view scope, std::string_view document);

// The same path on the host (scheme and authority) of `documentUrl`.
std::string SignatureUrl(std::string_view documentUrl, SignedDocument kind, std::string_view scope,
                         std::string_view document);

// The same addresses for a document known by its hash (64 lower-case hex digits), such as the
// copy an earlier start accepted.
std::string SignaturePathOfHash(SignedDocument kind, std::string_view scope, std::string_view sha256Hex);
std::string SignatureUrlOfHash(std::string_view documentUrl, SignedDocument kind, std::string_view scope,
                               std::string_view sha256Hex);

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace zelvo
