#include "documents/document_signature.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/errors.h"

namespace zelvo {
namespace {

const std::string kDocument = R"({"endpoints":["dist.example"],"manifest":"releases/{channel}/manifest.json"})";

// The reason of the refusal, or "" when the signature is accepted.
std::string Refusal(SignedDocument kind, std::string_view document, std::string_view signature,
                    const TrustedKeys& trusted) {
    try {
        VerifyDocumentSignature(kind, document, signature, trusted);
        return "";
    } catch (const SignatureError& e) {
        return e.what();
    }
}

TEST(DocumentSignatureTest, SignatureIsOneLineWithTheKeyIdAndVerifiesForItsKind) {
    const SecretKey key = SecretKey::Generate();
    for (const auto kind : {SignedDocument::Bootstrap, SignedDocument::ReleaseManifest}) {
        const std::string signature = key.Sign(kind, kDocument);
        EXPECT_TRUE(std::regex_match(signature, std::regex("ed25519 [0-9a-f]{16} [A-Za-z0-9+/]{86}==\n"))) << signature;
        EXPECT_EQ(signature.substr(8, 16), key.Public().Id());
        EXPECT_EQ(Refusal(kind, kDocument, signature, {key.Public()}), "");
    }
    // Key id: the first 8 bytes of the public key.
    PublicKey known;
    for (unsigned i = 0; i < known.bytes.size(); ++i) known.bytes[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(known.Id(), "a0a1a2a3a4a5a6a7");
}

TEST(DocumentSignatureTest, RefusesWhatWasNotSignedByATrustedKeyForThisDocument) {
    const SecretKey vendor = SecretKey::Generate();
    const SecretKey other = SecretKey::Generate();
    const std::string good = vendor.Sign(SignedDocument::ReleaseManifest, kDocument);
    std::string changed = kDocument;
    changed[changed.size() / 2] ^= 0x01;
    // Another key's signature carrying the vendor key's id.
    std::string forgedId = other.Sign(SignedDocument::ReleaseManifest, kDocument);
    forgedId.replace(8, 16, vendor.Public().Id());
    std::string flippedSignature = good;
    flippedSignature[30] = flippedSignature[30] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        const char* reason;
    };
    const Case cases[] = {
        {"one byte of the document changed", changed, good, "does not match"},
        {"the bootstrap document's signature", kDocument, vendor.Sign(SignedDocument::Bootstrap, kDocument),
         "does not match"},
        {"signed by an untrusted key", kDocument, other.Sign(SignedDocument::ReleaseManifest, kDocument),
         "which this launcher does not trust"},
        {"untrusted key under a trusted id", kDocument, forgedId, "does not match"},
        {"signature bytes changed", kDocument, flippedSignature, "does not match"},
        {"empty file", kDocument, "", "malformed"},
        {"an HTML error page", kDocument, "<html>not found</html>\n", "malformed"},
        {"other algorithm", kDocument, "rsa" + good.substr(7), "malformed"},
        {"short key id", kDocument, "ed25519 abcd " + good.substr(25), "malformed"},
        {"signature cut short", kDocument, good.substr(0, good.size() - 10) + "\n", "malformed"},
        {"extra field", kDocument, good.substr(0, good.size() - 1) + " x\n", "malformed"},
        {"second line", kDocument, good + good, "malformed"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(SignedDocument::ReleaseManifest, c.document, c.signature, {vendor.Public()});
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.name << ": " << refusal;
    }
}

TEST(DocumentSignatureTest, EitherOfTwoTrustedKeysIsAcceptedWhileAKeyIsReplaced) {
    const SecretKey oldKey = SecretKey::Generate();
    const SecretKey newKey = SecretKey::Generate();
    const TrustedKeys both = ParseTrustedKeys(oldKey.Public().Text() + " ; " + newKey.Public().Text());
    ASSERT_EQ(both, (TrustedKeys{oldKey.Public(), newKey.Public()}));
    for (const SecretKey* key : {&oldKey, &newKey})
        EXPECT_EQ(Refusal(SignedDocument::Bootstrap, kDocument, key->Sign(SignedDocument::Bootstrap, kDocument), both), "");
    EXPECT_NE(Refusal(SignedDocument::Bootstrap, kDocument, oldKey.Sign(SignedDocument::Bootstrap, kDocument),
                      {newKey.Public()}),
              "");
}

TEST(DocumentSignatureTest, KeyListsTakeBase64OrHexAndRefuseAnythingElse) {
    PublicKey key;
    for (unsigned i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(i * 7);
    const std::string hex = "00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9";
    EXPECT_EQ(ParsePublicKey(hex), key);
    EXPECT_EQ(ParsePublicKey(key.Text()), key);
    EXPECT_EQ(ParseTrustedKeys(""), TrustedKeys{});
    EXPECT_EQ(ParseTrustedKeys("  "), TrustedKeys{});
    EXPECT_EQ(ParseTrustedKeys(hex + "," + key.Text()), (TrustedKeys{key, key}));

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
    tampered[80] = tampered[80] == 'A' ? 'B' : 'A';
    for (const std::string& bad : std::vector<std::string>{tampered, key.Public().Text(), "ed25519-secret", "ed25519-secret !!\n"}) {
        EXPECT_THROW(SecretKey::Parse(bad), InvalidDataError) << bad;
    }
}

}  // namespace
}  // namespace zelvo
