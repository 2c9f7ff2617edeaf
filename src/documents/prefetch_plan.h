#pragma once
// Which requests of a start go out together. A start needs the bootstrap document, the release
// manifest at the address the bootstrap document names, and with signing keys each document's
// signature at the address its bytes give: asked one after another that is four round trips.
// What the last start accepted (FetchHints) lets this start ask for all four at once, and when
// a document changed, ask for the one address that changed next. Only the order of requests
// changes: every response goes through the same checks, in the same order, through a
// DocumentPrefetch, and a response asked early is read only by the check of the same address.
//
// No request goes to an address taken from a document before that document was verified: the
// early addresses come from the hints (written from verified documents), from the bootstrap
// host, and from the hash of a response's bytes in the signatures folder of its own host.
#include <string>

#include "documents/document_prefetch.h"
#include "documents/global_config.h"

namespace zelvo {

// What the last start that accepted the documents found, for this bootstrap host and channel.
// A hint is never trusted: a wrong one costs a round trip. Empty members: not known.
struct FetchHints {
    std::string manifestTemplate;  // the release manifest's address, "{channel}" unreplaced (by hash: as is)
    std::string bootstrapSha256;   // SHA-256 of the bootstrap document accepted last
    std::string manifestSha256;    // SHA-256 of the channel's release manifest accepted last
    bool operator==(const FetchHints&) const = default;
};

// The hints with anything that cannot be one dropped: a template that is no plain HTTPS
// address, a hash that is not 64 lower-case hex digits.
FetchHints UsableHints(FetchHints hints);

// The first requests of a start, all together: the bootstrap document, the release manifest at
// the hinted address (with no hint, where the release tool puts it on the bootstrap host) and,
// with `signatures`, each document's signature at the address of the copy accepted last. Then,
// once the bootstrap document's bytes are in, the signatures the bytes name when they differ:
// the bootstrap document's, and the manifest's when it came from the bootstrap host too (from
// another host it might keep the bootstrap's signature waiting).
void AskDocumentsTogether(DocumentPrefetch& prefetch, const std::string& bootstrapHost, const std::string& channel,
                          const FetchHints& hints, bool signatures);

// Once the verified bootstrap document names `manifestUrl`: the manifest there, unless it was
// asked for already, with its signature at the address of `expectedSha256`: the hash the
// bootstrap document names for it (its signature's address for sure), else the copy accepted
// last (a guess).
void AskManifestAt(DocumentPrefetch& prefetch, const std::string& manifestUrl, const std::string& channel,
                   const std::string& expectedSha256, bool signatures);

// What this start accepted, to hint the next one: `cfg`'s manifest address and, with
// `signatures`, the hashes of the two documents as they were served.
FetchHints AcceptedHints(const DocumentPrefetch& prefetch, const GlobalConfig& cfg, const std::string& bootstrapHost,
                         const std::string& channel, bool signatures);

}  // namespace zelvo
