#include "host_signing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>
#include <cctype>

#include "common/errors.h"
#include "documents/embedded_keys_marker.h"
#include "documents/json_mapping.h"
#include "documents/signature_address.h"
#include "host_tree.h"
#include "names.h"

namespace zelvo::publish {
namespace fs = std::filesystem;
namespace {

std::uint64_t ExpiryFrom(std::uint64_t serial, const SigningSettings& signing) {
    return serial + static_cast<std::uint64_t>(signing.expiresIn->count());
}

// Whether the signature at `address` is this key's for `scope` and can stay for good. One
// that expires is renewed with each write of its document, and an expiry asked for is added.
bool StillHolds(const fs::path& address, SignedDocument kind, const std::string& scope, const std::string& content,
                const SigningSettings& signing) {
    const auto existing = ReadText(address);
    if (!existing || signing.expiresIn) return false;
    try {
        return !VerifyDocumentSignature(kind, scope, content, *existing, {signing.key.Public()}, NowUtcMilliseconds())
                    .expiresAt;
    } catch (const SignatureError&) {
        return false;
    }
}

}  // namespace

std::chrono::milliseconds ParseDuration(const std::string& text) {
    using namespace std::chrono;
    const auto unitAt = std::find_if(text.begin(), text.end(), [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); });
    const std::string digits(text.begin(), unitAt);
    const std::string unit(unitAt, text.end());
    const milliseconds scale = unit == "d" ? milliseconds(hours(24)) : unit == "h" ? milliseconds(hours(1))
                               : unit == "m" ? milliseconds(minutes(1)) : unit == "s" ? milliseconds(seconds(1))
                                             : milliseconds(0);
    // At most 6 digits: ten thousand years at most, far from overflowing.
    if (digits.empty() || digits.size() > 6 || scale.count() == 0 || std::stoll(digits) == 0)
        throw InvalidDataError("--expires-in takes a whole number and d, h, m or s (\"30d\", \"12h\"), got '" + text + "'");
    return scale * std::stoll(digits);
}

std::uint64_t NextSerial(const fs::path& root) {
    std::uint64_t last = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / "signatures", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".sig" || !it->is_regular_file()) continue;
        try {
            last = std::max(last, ParseSignatureLine(ReadText(it->path()).value_or("")).serial);
        } catch (const SignatureError&) {
            // Not a signature of this format: it holds no serial.
        }
    }
    return std::max(NowUtcMilliseconds(), last + 1);
}

DocumentSignature SignDocument(const fs::path& root, SignedDocument kind, const std::string& scope,
                               const std::string& content, const SigningSettings& signing, std::uint64_t serial,
                               bool resign) {
    DocumentSignature signature{root / SignaturePath(kind, scope, content), {}, false};
    if (!resign && StillHolds(signature.address, kind, scope, content, signing)) {
        signature.line = *ReadText(signature.address);
        return signature;
    }
    SignatureClaims claims{kind, scope, serial, std::nullopt};
    if (signing.expiresIn) claims.expiresAt = ExpiryFrom(serial, signing);
    signature.line = signing.key.Sign(claims, content);
    signature.fresh = true;
    return signature;
}

void WriteSignature(HostTransaction& tx, const fs::path& document, const DocumentSignature& signature) {
    if (signature.fresh) tx.ReplaceFile(signature.address, signature.line, kServedFileMode);
    tx.ReplaceFile(SignatureFile(document), signature.line, kServedFileMode);
}

std::optional<TrustedKeys> KeysInProgram(std::string_view bytes, const std::string& name) {
    const std::string_view marker = ZELVO_SIGNING_KEYS_MARKER;
    const auto at = bytes.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto begin = at + marker.size();
    const auto end = bytes.find('\0', begin);
    try {
        return ParseTrustedKeys(bytes.substr(begin, end == std::string_view::npos ? end : end - begin));
    } catch (const InvalidDataError&) {
        ThrowNested<InvalidDataError>("the trusted keys of the launcher " + name + " cannot be read");
    }
}

std::optional<std::int64_t> GenerationInProgram(std::string_view bytes) {
    const std::string_view marker = ZELVO_TRUST_GENERATION_MARKER;
    const auto at = bytes.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::int64_t generation = 0;
    const char* begin = bytes.data() + at + marker.size();
    const auto [end, ec] = std::from_chars(begin, bytes.data() + bytes.size(), generation);
    if (ec != std::errc() || end == begin || end == bytes.data() + bytes.size() || *end != '\0') return std::nullopt;
    return generation;
}

void RequireLauncherTrusts(const fs::path& launcher, const PublicKey& key) {
    const auto bytes = ReadText(launcher);
    if (!bytes) throw IoError("cannot read the launcher " + launcher.string());
    const auto keys = KeysInProgram(*bytes, launcher.string());
    const std::string refused = "the launcher " + launcher.string() + " is not put onto this signed host: ";
    if (!keys)
        throw InvalidDataError(refused + "it holds no list of trusted keys (not a ZelvoChat_Setup build that checks signatures)");
    if (keys->empty())
        throw InvalidDataError(refused + "it was built without signing keys, so launchers updating to it would accept "
                               "unsigned documents; build it with -DZELVO_SIGNING_KEYS=" + key.Text());
    if (std::find(keys->begin(), keys->end(), key) == keys->end()) {
        std::string ids;
        for (const auto& k : *keys) ids += (ids.empty() ? "" : ", ") + k.Id();
        throw InvalidDataError(refused + "it trusts key " + ids + " but not the signing key " + key.Id());
    }
}

void RequireHostLauncherTrusts(const fs::path& launcher, const std::string& address, const PublicKey& key) {
    const auto bytes = ReadText(launcher);
    const std::string refused = "the signing key " + key.Id() + " is refused: ";
    if (!bytes)
        throw InvalidDataError(refused + "the bootstrap document names the launcher " + address +
                               ", which the host does not hold, so the keys users' launchers trust are unknown; "
                               "nothing was written");
    const auto keys = KeysInProgram(*bytes, address);
    std::string ids;
    for (const auto& k : keys.value_or(TrustedKeys{})) ids += (ids.empty() ? "" : ", ") + k.Id();
    if (keys && std::find(keys->begin(), keys->end(), key) != keys->end()) return;
    throw InvalidDataError(
        refused + "the host's launcher " + address + " trusts " + (ids.empty() ? "no key" : "key " + ids) +
        ", so every installed launcher would refuse what it signs. Replace a key in two steps: first publish a "
        "launcher that trusts both keys (--launcher) signed with a key the current one trusts, then sign with the "
        "new key (zelvo-publish sign); nothing was written");
}

std::vector<SignedDocumentReport> ResignHost(const fs::path& root, const SigningSettings& signing, HostWriter& writer,
                                             const Say& say) {
    const HostTree tree(root);
    const auto bootstrap = ReadText(tree.BootstrapFile());
    if (!bootstrap) throw InvalidDataError("the host " + root.string() + " has no bootstrap document to sign");
    const GlobalConfig cfg = json::ReadGlobalConfig(*bootstrap, json::MemberMatch::Exact).value_or(GlobalConfig{});
    if (!cfg.Endpoints || cfg.Endpoints->empty() || !(*cfg.Endpoints)[0])
        throw InvalidDataError(tree.BootstrapFile().string() + " names no endpoint to sign it for");
    const std::string endpoint = *(*cfg.Endpoints)[0];
    // The launcher users have must trust the key, or they would refuse what is signed now.
    if (const auto launcher = tree.CurrentLauncher())
        RequireHostLauncherTrusts(tree.Root() / *launcher, *launcher, signing.key.Public());

    // Every document is signed before the first write.
    struct Signed {
        fs::path document;
        DocumentSignature signature;
        std::string what;
    };
    std::vector<Signed> documents;
    const std::uint64_t serial = NextSerial(root);
    std::error_code ec;
    for (fs::directory_iterator it(root / "releases", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string channel = it->path().filename().string();
        const auto manifest = ReadText(tree.ChannelManifestFile(channel));
        if (!manifest) continue;
        RequireChannel(channel);
        documents.push_back({tree.ChannelManifestFile(channel),
                             SignDocument(root, SignedDocument::ReleaseManifest, channel, *manifest, signing, serial, true),
                             "the release manifest of channel " + channel});
    }
    // Manifests first: once the bootstrap document is signed anew the host counts as signed
    // with this key, and each document stays readable with its old signature meanwhile.
    documents.push_back({tree.BootstrapFile(),
                         SignDocument(root, SignedDocument::Bootstrap, endpoint, *bootstrap, signing, serial, true),
                         "the bootstrap document for " + endpoint});

    HostTransaction tx(writer, say, false);
    for (const auto& d : documents) WriteSignature(tx, d.document, d.signature);
    tx.Commit();
    std::vector<SignedDocumentReport> reports;
    for (const auto& d : documents) {
        say("signed " + d.what);
        const SignatureLine line = ParseSignatureLine(d.signature.line);
        reports.push_back({fs::relative(d.document, root).generic_string(),
                           fs::relative(d.signature.address, root).generic_string(), line.serial, line.expiresAt});
    }
    return reports;
}

std::optional<std::uint64_t> EarliestExpiry(const fs::path& root) {
    const HostTree tree(root);
    std::vector<std::pair<fs::path, std::pair<SignedDocument, std::string>>> documents;
    if (const auto cfg = tree.ReadBootstrap(); cfg && cfg->Endpoints && !cfg->Endpoints->empty() && (*cfg->Endpoints)[0])
        documents.push_back({tree.BootstrapFile(), {SignedDocument::Bootstrap, *(*cfg->Endpoints)[0]}});
    std::error_code ec;
    for (fs::directory_iterator it(root / "releases", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string channel = it->path().filename().string();
        documents.push_back({tree.ChannelManifestFile(channel), {SignedDocument::ReleaseManifest, channel}});
    }
    std::optional<std::uint64_t> earliest;
    for (const auto& [file, what] : documents) {
        const auto content = ReadText(file);
        if (!content) continue;
        const auto signature = ReadText(root / SignaturePath(what.first, what.second, *content));
        if (!signature) continue;
        try {
            const auto expiry = ParseSignatureLine(*signature).expiresAt;
            if (expiry && (!earliest || *expiry < *earliest)) earliest = expiry;
        } catch (const SignatureError&) {
            // Not a signature of this format: nothing expires.
        }
    }
    return earliest;
}

}  // namespace zelvo::publish
