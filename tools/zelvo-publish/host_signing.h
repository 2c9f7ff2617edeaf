#pragma once
// Signing the documents of a host tree. Each signature binds the kind of document, its scope
// (the channel of a release manifest, the first endpoint for the bootstrap document, the
// address launchers ask), a publish serial that only grows on the host, and an optional expiry.
// A signature is written twice, both before the document: at its content address
// (documents/signature_address.h), which is what launchers fetch, and as <document>.sig, for
// people reading the host.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_signature.h"
#include "host_transaction.h"

namespace zelvo::publish {

// Every signature expires, so that a mirror that keeps serving old documents cannot freeze
// launchers on them for longer than this; `sign --refresh` renews them in time.
inline constexpr std::chrono::milliseconds kDefaultExpiry = std::chrono::hours(24 * 30);
// verify warns, and `sign --refresh` re-signs, when a signature has less than this left.
inline constexpr std::uint64_t kExpiryWarningMs = 7ull * 24 * 3600 * 1000;

struct SigningSettings {
    // Implicit: a key alone signs with the default expiry.
    SigningSettings(SecretKey key, std::optional<std::chrono::milliseconds> expiresIn = kDefaultExpiry)
        : key(std::move(key)), expiresIn(expiresIn) {}
    SecretKey key;
    std::optional<std::chrono::milliseconds> expiresIn;  // none: signatures never expire
};

// "30d", "12h", "45m", "90s": a positive whole number and its unit. Throws InvalidDataError.
std::chrono::milliseconds ParseDuration(const std::string& text);

// The next serial of the host at `root`: the UTC time in milliseconds, but above every serial
// its signatures already hold (a clock set back never makes an older-looking document).
std::uint64_t NextSerial(const std::filesystem::path& root);

// A document's signature and where it lies.
struct DocumentSignature {
    std::filesystem::path address;  // its content address in the tree
    std::string line;
    bool fresh = false;             // a new signature: the address is to be written
};

// The signature of `content` (a document of the tree at `root`) for `scope`. An unchanged
// document whose signature at its address is this key's for this scope, without expiry, keeps
// it, so that address is written once and never changes; `resign`, an expiry asked for or one
// the signature has make a new signature with `serial` for the same bytes. Reads only.
DocumentSignature SignDocument(const std::filesystem::path& root, SignedDocument kind, const std::string& scope,
                               const std::string& content, const SigningSettings& signing, std::uint64_t serial,
                               bool resign = false);

// Writes the signature of `document` before the caller writes the document: at its content
// address when fresh, then beside the document (<document>.sig).
void WriteSignature(HostTransaction& tx, const std::filesystem::path& document, const DocumentSignature& signature);

// Throws InvalidDataError unless the launcher program `launcher` trusts `key`: one built
// without keys would leave every launcher updating to it accepting unsigned documents.
void RequireLauncherTrusts(const std::filesystem::path& launcher, const PublicKey& key);
// Throws InvalidDataError unless the launcher users have now (`launcher`, at `address` on the
// host) trusts `key`: every installed launcher updates through documents it must accept. Names
// both keys and the order of a key rotation.
void RequireHostLauncherTrusts(const std::filesystem::path& launcher, const std::string& address, const PublicKey& key);
// The keys a launcher program trusts, read from its bytes (`name` for messages); none when it
// holds no key list.
std::optional<TrustedKeys> KeysInProgram(std::string_view programBytes, const std::string& name);

// The trust generation a launcher program holds (ZELVO_TRUST_GENERATION); none for a build
// that holds none.
std::optional<std::int64_t> GenerationInProgram(std::string_view programBytes);

struct SignedDocumentReport {
    std::string document;  // relative to the host root
    std::string address;   // of its signature, relative to the host root
    std::uint64_t serial = 0;
    std::optional<std::uint64_t> expiresAt;
};

// Signs every document of the host anew (key rotation, expiry) with a new serial, the bytes
// unchanged, in one transaction of `writer`; reports each through `say` and returns them.
std::vector<SignedDocumentReport> ResignHost(const std::filesystem::path& root, const SigningSettings& signing, HostWriter& writer, const Say& say);

// The earliest expiry among the signatures of the host's documents (the ones launchers fetch);
// none when none expires. For `sign --refresh`, which re-signs only when it is near.
std::optional<std::uint64_t> EarliestExpiry(const std::filesystem::path& root);

}  // namespace zelvo::publish
