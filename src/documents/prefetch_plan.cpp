/*
 * Plans which document and signature requests go out early, and distils what a start accepted into
 * hints for the next. UsableHints empties malformed hints; AskDocumentsTogether reads an empty
 * hint as not known, so the two belong in that order. AskManifestAt follows once a manifest
 * address is known, and AcceptedHints reads back the served bodies. The state they share is the
 * DocumentPrefetch passed in, keyed by URL.
 */
#include "documents/prefetch_plan.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "documents/document_limits.h"
#include "documents/endpoint_urls.h"
#include "documents/signature_address.h"

namespace zelvo {
namespace {

bool IsSha256Hex(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool IsPlainHttpsAddress(const std::string& s) {
    // The scheme prefix is 8 characters, so a longer string has something after it. The cast
    // matters where char is signed: a byte such as 0xC3 would be negative and count as a control
    // character.
    return text::StartsWith(s, "https://") && s.size() > 8 &&
           std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

EarlyRequest Signature(std::string url) { return EarlyRequest{std::move(url), limits::kMaxSignatureBytes}; }

}  // namespace

// Each field is judged alone, so one bad hash does not cost the other hints.
FetchHints UsableHints(FetchHints hints) {
    if (!IsPlainHttpsAddress(hints.manifestTemplate)) hints.manifestTemplate.clear();
    if (!IsSha256Hex(hints.bootstrapSha256)) hints.bootstrapSha256.clear();
    if (!IsSha256Hex(hints.manifestSha256)) hints.manifestSha256.clear();
    return hints;
}

void AskDocumentsTogether(DocumentPrefetch& prefetch, const std::string& bootstrapHost, const std::string& channel,
                          const FetchHints& hints, bool signatures) {
    const std::string bootstrapUrl = BootstrapUrl(bootstrapHost);
    const std::string manifestUrl = ManifestUrlFor(
        hints.manifestTemplate.empty() ? PublishedManifestTemplate(bootstrapHost) : hints.manifestTemplate, channel);
    std::vector<EarlyRequest> first{{bootstrapUrl, limits::kMaxBootstrapBytes, false},
                                    {manifestUrl, limits::kMaxReleaseManifestBytes}};
    if (signatures && !hints.bootstrapSha256.empty())
        first.push_back(Signature(SignatureUrlOfHash(bootstrapUrl, SignedDocument::Bootstrap, bootstrapHost,
                                                     hints.bootstrapSha256)));
    if (signatures && !hints.manifestSha256.empty())
        first.push_back(Signature(
            SignatureUrlOfHash(manifestUrl, SignedDocument::ReleaseManifest, channel, hints.manifestSha256)));
    prefetch.Ask(std::move(first));
    if (!signatures) return;

    std::vector<EarlyRequest> next;
    // For an unchanged document this rebuilds the address of the first round, since SignatureUrl
    // hashes the bytes and calls SignatureUrlOfHash too.
    if (const auto body = prefetch.Peek(bootstrapUrl))
        next.push_back(Signature(SignatureUrl(bootstrapUrl, SignedDocument::Bootstrap, bootstrapHost, *body)));
    // The prefix keeps its final slash, so a host whose name merely begins with the bootstrap
    // host's does not match.
    if (text::StartsWith(manifestUrl, bootstrapUrl.substr(0, bootstrapUrl.rfind('/') + 1)))
        if (const auto body = prefetch.Peek(manifestUrl))
            next.push_back(Signature(SignatureUrl(manifestUrl, SignedDocument::ReleaseManifest, channel, *body)));
    prefetch.Ask(std::move(next));
}

void AskManifestAt(DocumentPrefetch& prefetch, const std::string& manifestUrl, const std::string& channel,
                   const std::string& expectedSha256, bool signatures) {
    if (prefetch.Asked(manifestUrl)) return;
    std::vector<EarlyRequest> requests{{manifestUrl, limits::kMaxReleaseManifestBytes}};
    // This hash has not passed through UsableHints, so its form is checked here; an empty or
    // malformed one leaves the manifest requested without its signature.
    if (signatures && IsSha256Hex(expectedSha256))
        requests.push_back(
            Signature(SignatureUrlOfHash(manifestUrl, SignedDocument::ReleaseManifest, channel, expectedSha256)));
    prefetch.Ask(std::move(requests));
}

FetchHints AcceptedHints(const DocumentPrefetch& prefetch, const GlobalConfig& cfg, const std::string& bootstrapHost,
                         const std::string& channel, bool signatures) {
    FetchHints hints;
    // A manifest named by hash is asked for at that same address next time: unchanged
    // documents name it again.
    hints.manifestTemplate = SnapshotHash(cfg, channel) ? ManifestAddress(cfg, channel) : ManifestUrlTemplate(cfg);
    if (!signatures) return hints;
    if (const std::string* body = prefetch.Served(BootstrapUrl(bootstrapHost))) hints.bootstrapSha256 = Sha256Hex(*body);
    // Looked up by the channel's actual address, not the template stored above, which may still
    // hold the placeholder. A null result leaves the hash empty, meaning not known.
    if (const std::string* body = prefetch.Served(ManifestAddress(cfg, channel))) hints.manifestSha256 = Sha256Hex(*body);
    return hints;
}

}  // namespace zelvo
