#include "documents/document_signature.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {
namespace {

constexpr std::string_view kAlgorithm = "ed25519";
constexpr std::string_view kSecretTag = "ed25519-secret";

void EnsureSodium() {
    // Thread-safe and idempotent; fails only when the system has no randomness source.
    static const int rc = sodium_init();
    if (rc < 0) throw PlatformError("libsodium could not be initialised");
}

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Exactly `size` bytes from Base64 (standard alphabet, padded) or hex; nothing otherwise.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> Decode(std::string_view text, bool allowHex) {
    std::array<unsigned char, N> out{};
    std::size_t length = 0;
    const char* end = nullptr;
    const bool hex = allowHex && text.size() == 2 * N;
    const int rc = hex ? sodium_hex2bin(out.data(), N, text.data(), text.size(), nullptr, &length, &end)
                       : sodium_base642bin(out.data(), N, text.data(), text.size(), nullptr, &length, &end,
                                           sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || length != N || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string out(2 * size + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

std::string_view AsText(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The context line keeps a signature bound to the kind of document it was made for.
std::string SignedMessage(SignedDocument kind, std::string_view document) {
    std::string message = kind == SignedDocument::Bootstrap ? "zelvo-bootstrap\n" : "zelvo-manifest\n";
    message.append(document);
    return message;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

}  // namespace

std::string_view DocumentName(SignedDocument kind) {
    return kind == SignedDocument::Bootstrap ? "bootstrap document" : "release manifest";
}

std::string PublicKey::Id() const { return Hex(bytes.data(), 8); }

std::string PublicKey::Text() const { return text::Base64(AsText(bytes.data(), bytes.size())); }

PublicKey ParsePublicKey(std::string_view text) {
    EnsureSodium();
    const auto bytes = Decode<32>(Trim(text), true);
    if (!bytes)
        throw InvalidDataError("'" + std::string(Trim(text)) +
                               "' is not an Ed25519 public key (32 bytes in Base64 or hex)");
    return PublicKey{*bytes};
}

TrustedKeys ParseTrustedKeys(std::string_view text) {
    TrustedKeys keys;
    while (!Trim(text).empty()) {
        const auto separator = text.find_first_of(";,");
        keys.push_back(ParsePublicKey(text.substr(0, separator)));
        if (separator == std::string_view::npos) break;
        text.remove_prefix(separator + 1);
    }
    return keys;
}

SecretKey SecretKey::Generate() {
    EnsureSodium();
    SecretKey key;
    std::array<unsigned char, 32> publicKey{};
    crypto_sign_keypair(publicKey.data(), key.bytes_.data());
    return key;
}

SecretKey SecretKey::Parse(std::string_view fileText) {
    EnsureSodium();
    const auto fields = Fields(Trim(fileText));
    std::optional<std::array<unsigned char, 64>> bytes;
    if (fields.size() == 2 && fields[0] == kSecretTag) bytes = Decode<64>(fields[1], false);
    // The second half is the public key: it must be the one the seed (first half) gives.
    if (bytes) {
        std::array<unsigned char, 32> derived{};
        std::array<unsigned char, 64> rebuilt{};
        crypto_sign_seed_keypair(derived.data(), rebuilt.data(), bytes->data());
        if (!std::equal(derived.begin(), derived.end(), bytes->begin() + 32)) bytes.reset();
        sodium_memzero(rebuilt.data(), rebuilt.size());
    }
    if (!bytes) throw InvalidDataError("not an Ed25519 secret key file (\"ed25519-secret <Base64>\")");
    SecretKey key;
    key.bytes_ = *bytes;
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

std::string SecretKey::FileText() const {
    return std::string(kSecretTag) + " " + text::Base64(AsText(bytes_.data(), bytes_.size())) + "\n";
}

PublicKey SecretKey::Public() const {
    PublicKey key;
    crypto_sign_ed25519_sk_to_pk(key.bytes.data(), bytes_.data());
    return key;
}

std::string SecretKey::Sign(SignedDocument kind, std::string_view document) const {
    EnsureSodium();
    const std::string message = SignedMessage(kind, document);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), bytes_.data());
    return std::string(kAlgorithm) + " " + Public().Id() + " " +
           text::Base64(AsText(signature.data(), signature.size())) + "\n";
}

void VerifyDocumentSignature(SignedDocument kind, std::string_view document, std::string_view signatureFile,
                             const TrustedKeys& trusted) {
    EnsureSodium();
    std::string_view line = signatureFile;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const auto fields = Fields(line);
    const auto signature = fields.size() == 3 ? Decode<crypto_sign_BYTES>(fields[2], false) : std::nullopt;
    if (!signature || fields[0] != kAlgorithm || fields[1].size() != 16)
        throw SignatureError("the signature file is malformed (expected \"ed25519 <key id> <Base64 signature>\")");

    const auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PublicKey& k) { return k.Id() == fields[1]; });
    if (key == trusted.end())
        throw SignatureError("it is signed with key " + std::string(fields[1]) + ", which this launcher does not trust");

    const std::string message = SignedMessage(kind, document);
    if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key->bytes.data()) != 0)
        throw SignatureError("the signature of key " + key->Id() + " does not match its bytes");
}

}  // namespace zelvo
