// The launcher built with the test vendor's public key against a signed host: a signed release
// installs; a document that is not exactly what the vendor signed stops the start with the
// crash box, whose text names the document and the reason.
#include <gtest/gtest.h>

#include "documents/document_signature.h"
#include "documents/signature_address.h"
#include "fixtures/signed_documents.h"
#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

const fs::path kSigning = ZELVO_SIGNING_FIXTURES;

class SignedLauncherTest : public LauncherTest {
protected:
    SignedLauncherTest() { builtProgram = ZELVO_SETUP_PROGRAM_TESTKEY; }

    void PublishSignedRelease() {
        PublishClient("1.0.0");
        WriteBootstrap();
        SignDocuments(kSigning / "vendor.key");
    }
};

TEST_F(SignedLauncherTest, SignedReleaseInstallsAndStartsTheClient) {
    PublishSignedRelease();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.0.0");
    EXPECT_FALSE(WaitForClientRecord().is_null());
    const std::string requests = host->AccessLog();
    const std::string bootstrap = ReadFile(host->Root() / "manifest.json");
    const std::string manifest = ReadFile(host->Root() / "releases/live/manifest.json");
    EXPECT_NE(requests.find("GET /signatures/bootstrap/" + Sha256Hex(bootstrap) + ".sig 200"), std::string::npos)
        << requests;
    EXPECT_NE(requests.find("GET /signatures/releases/live/" + Sha256Hex(manifest) + ".sig 200"), std::string::npos)
        << requests;
    EXPECT_EQ(requests.find("manifest.json.sig"), std::string::npos) << "the plain signatures are for people";
}

struct Tampering {
    const char* name;
    void (*change)(const fs::path& hostRoot);
    const char* document;  // path on the host of the refused document
    const char* reason;
    friend void PrintTo(const Tampering& t, std::ostream* os) { *os << t.name; }
};

class SignedLauncherRefusalTest : public SignedLauncherTest, public ::testing::WithParamInterface<Tampering> {};

TEST_P(SignedLauncherRefusalTest, ShowsTheCrashBoxNamingTheDocument) {
    PublishSignedRelease();
    GetParam().change(host->Root());

    auto launcher = StartLauncher();
    const auto box = watcher->WaitForWindow([](std::uint32_t) { return true; });
    ASSERT_TRUE(box) << RunOutput();
    EXPECT_EQ(watcher->Title(*box), kCrashCaption) << "no other window comes first";
    const std::string text = CrashBoxText(*box);
    Screenshot(*box, std::string("crash-box-signature-") + GetParam().name);
    DismissCrashBox(*box);
    EXPECT_EQ(launcher->Wait(), 255);

    const std::string refused = std::string(GetParam().document) == "/manifest.json" ? "bootstrap document"
                                                                                     : "release manifest";
    EXPECT_NE(text.find("zelvo::SignatureError: the " + refused + " " + host->Url(GetParam().document) +
                        " is refused: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
}

void AppendByte(const fs::path& file) { WriteFile(file, ReadFile(file) + " "); }

// The signature the launcher fetches for the document at `path`, as it is now.
fs::path SignatureAt(const fs::path& root, const std::string& path) {
    const SignedDocument kind = path == "manifest.json" ? SignedDocument::Bootstrap : SignedDocument::ReleaseManifest;
    const std::string scope = ParseSignatureLine(ReadFile(root / (path + ".sig"))).scope;
    return root / SignaturePath(kind, scope, ReadFile(root / path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedLauncherRefusalTest,
    ::testing::Values(
        // Changed bytes have no signature at their address.
        Tampering{"BootstrapChangedByOneByte", [](const fs::path& root) { AppendByte(root / "manifest.json"); },
                  "/manifest.json", "could not be fetched"},
        // Changed bytes with the vendor's signature of the old bytes put at their address.
        Tampering{"ManifestChangedByOneByte",
                  [](const fs::path& root) {
                      const fs::path old = SignatureAt(root, "releases/live/manifest.json");
                      AppendByte(root / "releases/live/manifest.json");
                      fs::copy_file(old, SignatureAt(root, "releases/live/manifest.json"));
                  },
                  "/releases/live/manifest.json", "does not match its bytes"},
        // The release as published with another key: the launcher trusts only the vendor's.
        Tampering{"SignedWithAnotherKey",
                  [](const fs::path& root) {
                      const SecretKey other = SecretKey::Parse(ReadFile(kSigning / "other.key"));
                      WriteFile(SignatureAt(root, "releases/live/manifest.json"),
                                other.Sign({SignedDocument::ReleaseManifest, "live", 1, std::nullopt},
                                           ReadFile(root / "releases/live/manifest.json")));
                  },
                  "/releases/live/manifest.json", "which this launcher does not trust"},
        Tampering{"SignatureMissing", [](const fs::path& root) { fs::remove(SignatureAt(root, "manifest.json")); },
                  "/manifest.json", "could not be fetched"},
        // A document the vendor did sign, but as the bootstrap document.
        Tampering{"BootstrapSignatureServedAsTheManifests",
                  [](const fs::path& root) {
                      const std::string bootstrap = ReadFile(root / "manifest.json");
                      WriteFile(root / "releases/live/manifest.json", bootstrap);
                      WriteFile(root / SignaturePath(SignedDocument::ReleaseManifest, "live", bootstrap),
                                ReadFile(SignatureAt(root, "manifest.json")));
                  },
                  "/releases/live/manifest.json", "does not match its bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
