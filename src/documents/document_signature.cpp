/*
 * Writes and checks detached Ed25519 signatures with libsodium. Sign and VerifyDocumentSignature
 * both build the signed bytes with SignedMessage, so a signature matches only while both sides
 * produce the same header byte for byte. Sign puts the claims and the signature on one line; Parse
 * splits that line again and serves both ParseSignatureLine and the verification. Parsing, key
 * generation and signing call EnsureSodium before their libsodium work.
 */
#include "documents/document_signature.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {
namespace {

// Compared as a whole field, so the retired name is not taken for this one although it is a prefix
// of it.
constexpr std::string_view kAlgorithm = "ed25519-v2";
// The format before serials, scopes and expiry: refused, and named, so the vendor knows to re-sign.
constexpr std::string_view kRetiredAlgorithm = "ed25519";
constexpr std::string_view kSecretTag = "ed25519-secret";

void EnsureSodium() {
    // Thread-safe and idempotent; fails only when the system has no randomness source.
    static const int rc = sodium_init();
    if (rc < 0) throw PlatformError("libsodium could not be initialised");
}

// Returns a view into `s`, so the caller's text must outlive it; text of blanks only gives an
// empty view.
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
    // The length alone picks the encoding: for a 32-byte key, 64 characters mean hex, whereas
    // padded Base64 of the same key has 44, so the two cannot be confused.
    const bool hex = allowHex && text.size() == 2 * N;
    const int rc = hex ? sodium_hex2bin(out.data(), N, text.data(), text.size(), nullptr, &length, &end)
                       : sodium_base642bin(out.data(), N, text.data(), text.size(), nullptr, &length, &end,
                                           sodium_base64_VARIANT_ORIGINAL);
    // Given an end pointer, libsodium reports success even when it stops at a foreign character,
    // so the end is compared too; without that, a valid key followed by junk would pass.
    if (rc != 0 || length != N || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra byte, which is dropped again
    // below.
    std::string out(2 * size + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

std::string_view AsText(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

std::string_view KindWord(SignedDocument kind) { return kind == SignedDocument::Bootstrap ? "bootstrap" : "manifest"; }

// Used for both the signed header and the signature line, so a missing expiry reads "-" in both.
std::string ExpiryText(const std::optional<std::uint64_t>& expiresAt) {
    return expiresAt ? std::to_string(*expiresAt) : "-";
}

// Every field on a line of its own, in a fixed order, before the bytes: none can pass for another.
std::string SignedMessage(const SignatureClaims& claims, std::string_view document) {
    // The labels, their order and the line breaks are part of what is signed: changing any of them
    // invalidates the signatures already published.
    std::string message = fmt::format("zelvo-signature-v2\nkind: {}\nscope: {}\nserial: {}\nexpires: {}\n\n",
                                      KindWord(claims.kind), claims.scope, claims.serial, ExpiryText(claims.expiresAt));
    message.append(document);
    return message;
}

bool IsScopeText(std::string_view scope) {
    // Excluding blanks and line breaks keeps a scope one field of the signature line and one line
    // of the signed header. Bytes above 0x7f fail whether char is signed (negative, so below ' ')
    // or unsigned.
    return !scope.empty() && std::all_of(scope.begin(), scope.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Decimal digits only, no sign, no blank, any value of 64 bits.
std::optional<std::uint64_t> Decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow ends here: 18446744073709551615 is accepted, while 18446744073709551616 gives out
    // of range and so nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at each single space and returns views into `line`. Two spaces in a row yield an empty
// field, which shifts the later ones ("a  b" gives "a", "", "b"); one trailing space adds no
// field.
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
    // The loop ends once only blanks remain, so "A;" gives one key. An empty entry before another
    // key is not skipped: in "A;;B" the second piece is empty and ParsePublicKey throws.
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
        // Public() copies the second half without recomputing it, and Sign takes its key id from
        // there, so a half that does not belong to the seed has to be caught while parsing.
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

std::string SecretKey::Sign(const SignatureClaims& claims, std::string_view document) const {
    EnsureSodium();
    // Checked before signing because Parse splits at spaces: a scope such as "a b" would make
    // seven fields of six and the file could not be read back.
    if (!IsScopeText(claims.scope))
        throw InvalidDataError("'" + claims.scope + "' cannot be signed as the scope of a " +
                               std::string(DocumentName(claims.kind)) + " (empty, or a blank or control character)");
    const std::string message = SignedMessage(claims, document);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), bytes_.data());
    // Serial, expiry and scope are repeated in clear because the verifier rebuilds the signed
    // header from them.
    return fmt::format("{} {} {} {} {} {}\n", kAlgorithm, Public().Id(), claims.serial, ExpiryText(claims.expiresAt),
                       claims.scope, text::Base64(AsText(signature.data(), signature.size())));
}

namespace {

// Keeps the decoded signature beside the public fields; ParseSignatureLine hands out only the
// latter.
struct ParsedLine {
    SignatureLine line;
    std::array<unsigned char, crypto_sign_BYTES> signature{};
};

ParsedLine Parse(std::string_view signatureFile) {
    EnsureSodium();
    std::string_view text = signatureFile;
    // Removes one line feed only. With a "\r\n" ending the '\r' stays in the signature field,
    // Decode stops before it, and the file counts as malformed.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const auto fields = Fields(text);
    if (!fields.empty() && fields[0] == kRetiredAlgorithm)
        throw SignatureError("the signature file is in the retired format \"ed25519\" without serial and scope; "
                             "re-sign the host with zelvo-publish sign");
    ParsedLine parsed;
    // A field count other than six leaves all three values empty, so the condition below stops at
    // `!serial` and never indexes a field that is not there.
    const auto serial = fields.size() == 6 ? Decimal(fields[2]) : std::nullopt;
    // Empty for "-" and for a bad number alike; the condition below tells them apart by the text,
    // so "-" means no expiry and "12x" is refused.
    const auto expiry = fields.size() == 6 && fields[3] != "-" ? Decimal(fields[3]) : std::nullopt;
    const auto signature = fields.size() == 6 ? Decode<crypto_sign_BYTES>(fields[5], false) : std::nullopt;
    if (!serial || (!expiry && fields[3] != "-") || !signature || fields[0] != kAlgorithm || fields[1].size() != 16 ||
        !IsScopeText(fields[4]))
        throw SignatureError(
            "the signature file is malformed (expected \"ed25519-v2 <key id> <serial> <expiry or -> <scope> <Base64 "
            "signature>\")");
    parsed.line = SignatureLine{std::string(fields[1]), *serial, expiry, std::string(fields[4])};
    parsed.signature = *signature;
    return parsed;
}

}  // namespace

SignatureLine ParseSignatureLine(std::string_view signatureFile) { return Parse(signatureFile).line; }

std::string UtcText(std::uint64_t milliseconds) {
    // Beyond the calendar the system converts (a serial near 2^64): the number itself.
    constexpr std::uint64_t kLastConvertible = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
    if (milliseconds > kLastConvertible) return std::to_string(milliseconds) + " ms after 1970";
    // The division drops the milliseconds: 1999 prints as 1970-01-01T00:00:01Z.
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", fmt::gmtime(seconds));
}

std::uint64_t NowUtcMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Throws at the first check that fails: form, key, signature, scope, expiry, then serial. A serial
// exactly 86,400,000 ms ahead of `nowMs` still passes and one more is refused. Comparing `serial >
// nowMs` before subtracting keeps the unsigned difference from wrapping for an older serial, such
// as 5 at time 10.
SignatureClaims VerifyDocumentSignature(SignedDocument kind, std::string_view scope, std::string_view document,
                                        std::string_view signatureFile, const TrustedKeys& trusted,
                                        std::uint64_t nowMs) {
    const ParsedLine parsed = Parse(signatureFile);
    const SignatureLine& line = parsed.line;
    // The id only selects a key and proves nothing by itself. It is compared as text with Id()'s
    // lower-case hex, so an id in upper-case letters finds no key.
    const auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PublicKey& k) { return k.Id() == line.keyId; });
    if (key == trusted.end())
        throw SignatureError("it is signed with key " + line.keyId + ", which this launcher does not trust");

    // The kind comes from the caller because the line does not carry it. A bootstrap signature
    // offered for a manifest therefore rebuilds "kind: manifest" and fails the signature check.
    // Scope, serial and expiry come from the line, and altering one of them there breaks the match
    // as well.
    const SignatureClaims claims{kind, line.scope, line.serial, line.expiresAt};
    const std::string message = SignedMessage(claims, document);
    if (crypto_sign_verify_detached(parsed.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key->bytes.data()) != 0)
        throw SignatureError("the signature of key " + key->Id() + " does not match its bytes");

    // Checked once the claims are known to be the vendor's: the message then says what they are.
    if (line.scope != scope)
        throw SignatureError(kind == SignedDocument::ReleaseManifest
                                 ? "it is signed for channel " + line.scope + ", not for channel " + std::string(scope)
                                 : "it is signed for the bootstrap address " + line.scope + ", not for " + std::string(scope));
    // The expiry instant itself already counts as expired: with an expiry of 1000, time 999 passes
    // and 1000 is refused.
    if (line.expiresAt && nowMs >= *line.expiresAt)
        throw DocumentRefusedError("its signature (serial " + std::to_string(line.serial) + ") expired at " +
                                   UtcText(*line.expiresAt) + "; it is now " + UtcText(nowMs));
    // A serial far ahead (a mistake, or a leaked key) would make every later document look
    // older for good.
    if (line.serial > nowMs && line.serial - nowMs > kMaxSerialAheadMs)
        throw DocumentRefusedError("it is from the future: its serial " + std::to_string(line.serial) + " (" +
                             UtcText(line.serial) + ") is more than a day ahead of this computer's clock (" +
                             UtcText(nowMs) + ")");
    // `sha256` is still empty here, and operator== leaves it out, so a caller that needs the hash
    // must set and compare it separately.
    return claims;
}

}  // namespace zelvo
