#pragma once
// Detached Ed25519 signatures of the two documents of the distribution host. The vendor signs
// the exact bytes of each document; the launcher, when it was built with the vendor's public
// keys, refuses a document whose signature is missing, malformed or wrong before reading it.
// Packages and the launcher are covered through the hashes inside the signed documents.
//
// Signature file (<document>.sig), one line:
//   ed25519 <key id> <signature>\n
// key id: the first 8 bytes of the signer's public key as 16 lower-case hex digits;
// signature: the 64-byte Ed25519 signature in standard Base64 (with padding).
// What is signed is the document's context line followed by its bytes,
//   "zelvo-bootstrap\n" + bytes   or   "zelvo-manifest\n" + bytes,
// so that one document's signature never passes for the other's.
//
// Key texts: a public key is its 32 bytes in standard Base64 (44 characters) or hex
// (64 digits); a secret key file holds one line "ed25519-secret <Base64 of 64 bytes>".
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

enum class SignedDocument { Bootstrap, ReleaseManifest };

// "bootstrap document" or "release manifest": how messages name the document.
std::string_view DocumentName(SignedDocument kind);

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
    // The signature file's text for `document`.
    std::string Sign(SignedDocument kind, std::string_view document) const;

private:
    std::array<unsigned char, 64> bytes_{};
};

// Throws SignatureError with the reason (malformed, untrusted key, no match) unless
// `signatureFile` is a signature of `document` as `kind` by one of `trusted`.
void VerifyDocumentSignature(SignedDocument kind, std::string_view document, std::string_view signatureFile,
                             const TrustedKeys& trusted);

}  // namespace zelvo
