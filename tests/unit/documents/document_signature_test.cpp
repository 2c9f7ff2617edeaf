/*
 * Tests signing and checking of documents with Ed25519 keys: the one-line signature text, the
 * claims it carries, the reasons given for refusals, and the text forms of public and secret keys.
 * Most tests generate fresh keys, sign the same short document with chosen claims, then verify the
 * line as it is or after altering one field. Time is passed in as a number, so nothing here
 * depends on the real clock. Helpers build claims, turn a refusal into text and swap one field of
 * a line.
 */
#include "documents/document_signature.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <sstream>

#include "common/errors.h"

namespace zelvo {
namespace {

const std::string kDocument = R"({"endpoints":["dist.example"],"manifest":"releases/{channel}/manifest.json"})";

// Serials and expiry times are milliseconds since 1970. The fixed clock stands one second after
// the serial, so a document signed with it is slightly old and not from the future.
constexpr std::uint64_t kSerial = 1'800'000'000'000;  // 2027-01-15
constexpr std::uint64_t kNow = kSerial + 1000;

SignatureClaims Claims(SignedDocument kind, std::string scope, std::optional<std::uint64_t> expiresAt = std::nullopt) {
    return SignatureClaims{kind, std::move(scope), kSerial, expiresAt};
}

// The reason of the refusal, or "" when the signature is accepted.
std::string Refusal(SignedDocument kind, std::string_view scope, std::string_view document, std::string_view signature,
                    const TrustedKeys& trusted, std::uint64_t now = kNow) {
    // Only SignatureError is turned into text; another exception leaves the helper and fails the
    // test. The expired case arrives here and also in a handler for DocumentRefusedError further
    // down, so that type has to stay catchable as SignatureError.
    try {
        VerifyDocumentSignature(kind, scope, document, signature, trusted, now);
        return "";
    } catch (const SignatureError& e) {
        return e.what();
    }
}

// The line with field `index` (0: format word ... 5: signature) replaced.
std::string WithField(const std::string& line, std::size_t index, const std::string& value) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // Splitting on whitespace and joining with single spaces gives back the same layout the signer
    // writes, so the replaced field is the only difference. Index 1 is the key id, 2 the serial, 3
    // the expiry and 4 the scope; an index past the last field throws.
    for (std::string f; in >> f;) fields.push_back(f);
    fields.at(index) = value;
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
    return out + "\n";
}

TEST(DocumentSignatureTest, SignatureLineCarriesEveryClaimAndVerifiesForItsKindAndScope) {
    const SecretKey key = SecretKey::Generate();
    // Without an expiry the fourth field is a dash. With one it is an absolute time: 1800000000000
    // plus 3600000, one hour, gives 1800003600000. The trailing space in each expected start makes
    // sure the scope ends there.
    const struct {
        SignatureClaims claims;
        std::string line;
    } cases[] = {
        {Claims(SignedDocument::Bootstrap, "dist.example:8443"),
         "ed25519-v2 " + key.Public().Id() + " 1800000000000 - dist.example:8443 "},
        {Claims(SignedDocument::ReleaseManifest, "beta", kSerial + 3'600'000),
         "ed25519-v2 " + key.Public().Id() + " 1800000000000 1800003600000 beta "},
    };
    for (const auto& c : cases) {
        const std::string signature = key.Sign(c.claims, kDocument);
        EXPECT_TRUE(signature.starts_with(c.line)) << signature;
        // An Ed25519 signature has 64 bytes, which base64 writes as 86 characters and two padding
        // signs.
        EXPECT_TRUE(std::regex_search(signature, std::regex(" [A-Za-z0-9+/]{86}==\n$"))) << signature;
        EXPECT_EQ(VerifyDocumentSignature(c.claims.kind, c.claims.scope, kDocument, signature, {key.Public()}, kNow),
                  c.claims);
        const SignatureLine line = ParseSignatureLine(signature);
        EXPECT_EQ(line.keyId, key.Public().Id());
        EXPECT_EQ(line.serial, c.claims.serial);
        EXPECT_EQ(line.expiresAt, c.claims.expiresAt);
    }
    // Key id: the first 8 bytes of the public key.
    PublicKey known;
    // The bytes run a0, a1, a2 and so on, so the id shows both which bytes are taken and in which
    // order.
    for (unsigned i = 0; i < known.bytes.size(); ++i) known.bytes[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(known.Id(), "a0a1a2a3a4a5a6a7");
    EXPECT_EQ(UtcText(kSerial), "2027-01-15T08:00:00Z");
}

TEST(DocumentSignatureTest, EveryFieldIsBoundAndRefusalsSayWhy) {
    const SecretKey vendor = SecretKey::Generate();
    const SecretKey other = SecretKey::Generate();
    // The expiry is one millisecond after the test clock: still valid at kNow, already expired at
    // kNow + 1. The expiry moment itself therefore counts as expired.
    const SignatureClaims live = Claims(SignedDocument::ReleaseManifest, "live", kNow + 1);
    const std::string good = vendor.Sign(live, kDocument);
    // The cases below prove something only if the unaltered line is accepted, so the test stops
    // here otherwise.
    ASSERT_EQ(Refusal(SignedDocument::ReleaseManifest, "live", kDocument, good, {vendor.Public()}), "");
    std::string changed = kDocument;
    changed[changed.size() / 2] ^= 0x01;
    // Another key's signature carrying the vendor key's id.
    const std::string forgedId = WithField(other.Sign(live, kDocument), 1, vendor.Public().Id());
    std::string flippedSignature = good;
    // Twenty characters from the end lies within the signature, clear of the padding and newline.
    // Swapping in A or B always changes the character yet leaves valid base64, so the refusal must
    // come from verification and not from parsing.
    flippedSignature[good.size() - 20] = flippedSignature[good.size() - 20] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        const char* reason;
        std::uint64_t now = kNow;
    };
    // The reasons separate three stages. A line that does not parse is malformed; one that parses
    // but was altered does not match; a genuine signature can still be refused for its scope,
    // expiry or key. So beta rewritten to live fails the match, while an untouched beta line is
    // told which channel it was signed for. The document kind is not written in the line, yet a
    // bootstrap signature for the same scope must fail, so the kind has to be part of what is
    // signed.
    const Case cases[] = {
        // Each claim of the line and each byte of the document is bound by the signature.
        {"one byte of the document changed", changed, good, "does not match"},
        {"serial raised", kDocument, WithField(good, 2, std::to_string(kSerial + 1)), "does not match"},
        {"serial lowered", kDocument, WithField(good, 2, std::to_string(kSerial - 1)), "does not match"},
        {"expiry moved on", kDocument, WithField(good, 3, std::to_string(kNow + 100'000)), "does not match"},
        {"expiry taken away", kDocument, WithField(good, 3, "-"), "does not match"},
        {"scope changed to the run's channel", kDocument, WithField(vendor.Sign(Claims(SignedDocument::ReleaseManifest, "beta"), kDocument), 4, "live"),
         "does not match"},
        {"the bootstrap document's signature", kDocument, vendor.Sign(Claims(SignedDocument::Bootstrap, "live"), kDocument),
         "does not match"},
        {"signature bytes changed", kDocument, flippedSignature, "does not match"},
        {"untrusted key under a trusted id", kDocument, forgedId, "does not match"},
        // Valid signatures that are not for this launcher's document.
        {"signed for another channel", kDocument, vendor.Sign(Claims(SignedDocument::ReleaseManifest, "beta"), kDocument),
         "it is signed for channel beta, not for channel live"},
        {"expired", kDocument, good, "expired at 2027-01-15T08:00:01Z", kNow + 1},
        {"signed by an untrusted key", kDocument, other.Sign(live, kDocument), "which this launcher does not trust"},
        // Not a signature line of this format.
        {"the retired format", kDocument, "ed25519 " + vendor.Public().Id() + " " + good.substr(good.rfind(' ') + 1),
         "retired format"},
        {"empty file", kDocument, "", "malformed"},
        {"an HTML error page", kDocument, "<html>not found</html>\n", "malformed"},
        {"serial not a number", kDocument, WithField(good, 2, "12a"), "malformed"},
        {"serial with a sign", kDocument, WithField(good, 2, "+12"), "malformed"},
        {"expiry not a number", kDocument, WithField(good, 3, "never"), "malformed"},
        {"short key id", kDocument, WithField(good, 1, "abcd"), "malformed"},
        {"signature cut short", kDocument, good.substr(0, good.size() - 10) + "\n", "malformed"},
        {"extra field", kDocument, good.substr(0, good.size() - 1) + " x\n", "malformed"},
        {"second line", kDocument, good + good, "malformed"},
    };
    for (const auto& c : cases) {
        const std::string refusal =
            Refusal(SignedDocument::ReleaseManifest, "live", c.document, c.signature, {vendor.Public()}, c.now);
        // An accepted signature yields no text, in which none of the reasons can be found, so
        // wrongful acceptance fails here too.
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.name << ": " << refusal;
    }
    // For a bootstrap document the scope is an address rather than a channel, and the message is
    // worded accordingly.
    EXPECT_NE(Refusal(SignedDocument::Bootstrap, "dist.example", kDocument,
                      vendor.Sign(Claims(SignedDocument::Bootstrap, "mirror.example"), kDocument), {vendor.Public()})
                  .find("signed for the bootstrap address mirror.example, not for dist.example"),
              std::string::npos);
    // The line is split at spaces and ends at a newline, so a scope containing either would shift
    // the later fields. The signer has to refuse it, because the reader could not tell afterwards.
    for (const std::string scope : {"", "two words", "line\nbreak"})
        EXPECT_THROW(vendor.Sign(Claims(SignedDocument::ReleaseManifest, scope), kDocument), InvalidDataError) << scope;
}

// A serial far ahead of the clock (a mistake, or a leaked key) would make every later document
// look older for good; any 64-bit serial still reads. Expired and future documents are refused
// as not current (DocumentRefusedError), so an intact installation still starts.
TEST(DocumentSignatureTest, SerialsFromTheFutureAreRefusedAndAny64BitSerialParses) {
    const SecretKey vendor = SecretKey::Generate();
    constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const auto signedAt = [&](std::uint64_t serial, std::optional<std::uint64_t> expiry = std::nullopt) {
        return vendor.Sign({SignedDocument::ReleaseManifest, "live", serial, expiry}, kDocument);
    };
    // The tolerance is one day inclusive: 1800000001000 plus 86400000 gives 1800086401000, which
    // is accepted, and one millisecond more is refused. The largest serial is reported in plain
    // milliseconds instead of a date.
    const struct {
        const char* name;
        std::string signature;
        const char* reason;  // "" accepted
    } cases[] = {
        {"a day ahead: clocks differ", signedAt(kNow + kDay), ""},
        {"a day and a millisecond ahead", signedAt(kNow + kDay + 1),
         "it is from the future: its serial 1800086401001 (2027-01-16T08:00:01Z) is more than a day ahead of this "
         "computer's clock (2027-01-15T08:00:01Z)"},
        {"2^63", signedAt(1ull << 63), "it is from the future: its serial 9223372036854775808 ("},
        {"the largest serial", signedAt(kMax), "its serial 18446744073709551615 (18446744073709551615 ms after 1970)"},
        {"expired", signedAt(kSerial, kNow), "expired at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Only DocumentRefusedError is handled, so a refusal of another type escapes and fails
            // the test.
            VerifyDocumentSignature(SignedDocument::ReleaseManifest, "live", kDocument, c.signature, {vendor.Public()}, kNow);
            EXPECT_STREQ(c.reason, "");
        } catch (const DocumentRefusedError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // An empty reason is found in every message, so this check is the one that catches a
            // refusal of a case meant to pass.
            EXPECT_STRNE(c.reason, "");
        }
    }
    // Parsing does not look at the clock: the serial refused above as being from the future still
    // reads back exactly.
    EXPECT_EQ(ParseSignatureLine(signedAt(kMax)).serial, kMax);
    // One past 64 bits is no serial.
    EXPECT_THROW(ParseSignatureLine(WithField(signedAt(kMax), 2, "18446744073709551616")), SignatureError);
}

TEST(DocumentSignatureTest, EitherOfTwoTrustedKeysIsAcceptedWhileAKeyIsReplaced) {
    const SecretKey oldKey = SecretKey::Generate();
    const SecretKey newKey = SecretKey::Generate();
    // Spaces around the separator are dropped and the keys keep their order.
    const TrustedKeys both = ParseTrustedKeys(oldKey.Public().Text() + " ; " + newKey.Public().Text());
    ASSERT_EQ(both, (TrustedKeys{oldKey.Public(), newKey.Public()}));
    for (const SecretKey* key : {&oldKey, &newKey})
        EXPECT_EQ(Refusal(SignedDocument::Bootstrap, "h", kDocument, key->Sign(Claims(SignedDocument::Bootstrap, "h"), kDocument),
                          both),
                  "");
    // Once the old key has left the list, its signatures are refused; replacing a key needs a
    // period in which both are listed.
    EXPECT_NE(Refusal(SignedDocument::Bootstrap, "h", kDocument, oldKey.Sign(Claims(SignedDocument::Bootstrap, "h"), kDocument),
                      {newKey.Public()}),
              "");
}

TEST(DocumentSignatureTest, KeyListsTakeBase64OrHexAndRefuseAnythingElse) {
    PublicKey key;
    // The largest value is 31 * 7 = 217, or d9, so no byte wraps and the hex text below can be
    // checked by eye.
    for (unsigned i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(i * 7);
    const std::string hex = "00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9";
    EXPECT_EQ(ParsePublicKey(hex), key);
    EXPECT_EQ(ParsePublicKey(key.Text()), key);
    EXPECT_EQ(ParseTrustedKeys(""), TrustedKeys{});
    EXPECT_EQ(ParseTrustedKeys("  "), TrustedKeys{});
    // A comma separates as well as a semicolon, both encodings may be mixed, and a repeated key is
    // kept twice.
    EXPECT_EQ(ParseTrustedKeys(hex + "," + key.Text()), (TrustedKeys{key, key}));

    // Half a byte missing, one byte too many, and base64 that is three bytes short are all
    // refused. One bad or empty entry spoils the whole list, although a list that is blank
    // altogether is allowed.
    for (const std::string& bad : std::vector<std::string>{hex.substr(1), hex + "00", key.Text().substr(4), "not a key", hex + ";x",
                                  key.Text() + ";;" + hex}) {
        EXPECT_THROW(ParseTrustedKeys(bad), InvalidDataError) << bad;
    }
}

TEST(DocumentSignatureTest, SecretKeyFileRoundTripsAndRefusesAMismatchedHalf) {
    const SecretKey key = SecretKey::Generate();
    const std::string text = key.FileText();
    EXPECT_TRUE(std::regex_match(text, std::regex("ed25519-secret [A-Za-z0-9+/]{86}==\n")));
    EXPECT_EQ(SecretKey::Parse(text).Public(), key.Public());

    // The public half no longer belongs to the seed: signatures would never verify.
    std::string tampered = text;
    // The prefix takes 15 characters, so index 80 is base64 character 65, which holds bits of
    // bytes 48 and 49. That is in the second 32 bytes, the public half.
    tampered[80] = tampered[80] == 'A' ? 'B' : 'A';
    for (const std::string& bad : std::vector<std::string>{tampered, key.Public().Text(), "ed25519-secret", "ed25519-secret !!\n"}) {
        EXPECT_THROW(SecretKey::Parse(bad), InvalidDataError) << bad;
    }
}

}  // namespace
}  // namespace zelvo
