#pragma once
// Detached Ed25519 signatures of the two documents of the distribution host. The vendor signs
// the exact bytes of each document together with what they are for; the launcher, when it was
// built with the vendor's public keys, refuses a document whose signature is missing,
// malformed, wrong, made for another channel or bootstrap address, or expired, before reading
// it. Packages and the launcher are covered through the hashes inside the signed documents.
//
// Signature file, one line:
//   ed25519-v2 <key id> <serial> <expiry> <scope> <signature>\n
// key id: the first 8 bytes of the signer's public key as 16 lower-case hex digits;
// serial: the publishing time in UTC milliseconds, which the release tool keeps growing on a
//   host, so that an older document can be told from a newer one (decimal);
// expiry: the UTC millisecond from which the signature no longer counts (decimal), or "-";
// scope: the channel of a release manifest, the host[:port] of a bootstrap document;
// signature: the 64-byte Ed25519 signature in standard Base64 (with padding).
// What is signed is a header of one field per line, then an empty line, then the bytes:
//   zelvo-signature-v2\n kind: bootstrap|manifest\n scope: <scope>\n serial: <serial>\n
//   expires: <expiry>\n \n <document bytes>
// No field may hold a blank or a line break, so every field is bound and none can be moved
// into another.
//
// Key texts: a public key is its 32 bytes in standard Base64 (44 characters) or hex
// (64 digits); a secret key file holds one line "ed25519-secret <Base64 of 64 bytes>".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace zelvo {

enum class SignedDocument { Bootstrap, ReleaseManifest };

// "bootstrap document" or "release manifest": how messages name the document.
std::string_view DocumentName(SignedDocument kind);

// What a signature says about the document besides its bytes.
struct SignatureClaims {
    SignatureClaims(SignedDocument kind = SignedDocument::Bootstrap, std::string scope = {}, std::uint64_t serial = 0,
                    std::optional<std::uint64_t> expiresAt = std::nullopt)
        : kind(kind), scope(std::move(scope)), serial(serial), expiresAt(expiresAt) {}
    SignedDocument kind = SignedDocument::Bootstrap;
    std::string scope;                        // channel, or bootstrap host[:port]
    std::uint64_t serial = 0;                 // UTC milliseconds of publishing
    std::optional<std::uint64_t> expiresAt;   // UTC milliseconds; none: never
    // SHA-256 of the document's bytes, set by the launcher's fetch (not a signed field: the
    // signature covers the bytes themselves), so that other bytes under a used serial are told.
    std::string sha256;
    bool operator==(const SignatureClaims& o) const {
        return kind == o.kind && scope == o.scope && serial == o.serial && expiresAt == o.expiresAt;
    }
};

// A signature file's fields, read without checking the signature itself.
struct SignatureLine {
    std::string keyId;
    std::uint64_t serial = 0;
    std::optional<std::uint64_t> expiresAt;
    std::string scope;
};
// Throws SignatureError naming what is malformed.
SignatureLine ParseSignatureLine(std::string_view signatureFile);

// "2026-12-17T14:00:00Z" for UTC milliseconds.
std::string UtcText(std::uint64_t milliseconds);
std::uint64_t NowUtcMilliseconds();

struct PublicKey {
    std::array<unsigned char, 32> bytes{};
    std::string Id() const;      // 16 hex digits
    std::string Text() const;    // Base64, as ZELVO_SIGNING_KEYS takes it
    bool operator==(const PublicKey&) const = default;
};

// The public keys a launcher accepts signatures from. Empty: documents are not checked.
using TrustedKeys = std::vector<PublicKey>;

// Throws InvalidDataError for anything but one key in Base64 or hex.
PublicKey ParsePublicKey(std::string_view text);
// Keys separated by ';' or ',', blanks around them ignored; an empty text gives no keys.
TrustedKeys ParseTrustedKeys(std::string_view text);

class SecretKey {
public:
    static SecretKey Generate();
    // The secret key file's text; throws InvalidDataError when it is not one.
    static SecretKey Parse(std::string_view fileText);
    std::string FileText() const;
    PublicKey Public() const;
    // The signature file's text for `document`. Throws InvalidDataError for a scope that is
    // empty or holds a blank or a control character.
    std::string Sign(const SignatureClaims& claims, std::string_view document) const;

private:
    std::array<unsigned char, 64> bytes_{};
};

// A document of the vendor that is not to be acted on now: its signature expired, its serial is
// from the future, or it is not the manifest the bootstrap document names. A launcher starts
// its intact installed release instead (with a warning), never a crash box.
class DocumentRefusedError : public SignatureError {
public:
    using SignatureError::SignatureError;
};

// How far a serial may be ahead of the local clock (clocks differ, not by a day).
inline constexpr std::uint64_t kMaxSerialAheadMs = 24ull * 3600 * 1000;

// Throws SignatureError with the reason (malformed, untrusted key, no match, another scope,
// expired at `nowMs`, a serial more than a day ahead of `nowMs`: both DocumentRefusedError) unless `signatureFile` is a signature of `document` as `kind` for
// `scope` by one of `trusted`. Returns what it claims.
SignatureClaims VerifyDocumentSignature(SignedDocument kind, std::string_view scope, std::string_view document,
                                        std::string_view signatureFile, const TrustedKeys& trusted,
                                        std::uint64_t nowMs);

}  // namespace zelvo
