// A launcher that trusts two keys (a key being replaced) against a signed host whose documents
// are replayed, rolled back, split from their signatures by a cache, bound to another channel,
// expired or re-signed with the new key. Each case ends with one more start of the launcher:
// it installs, keeps or starts what the case says, and a refusal names its reason.
#include <gtest/gtest.h>

#include <functional>

#include "documents/document_signature.h"
#include "documents/signature_address.h"
#include "fixtures/signed_documents.h"
#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

const fs::path kSigning = ZELVO_SIGNING_FIXTURES;
const fs::path kVendor = kSigning / "vendor.key";
const fs::path kOther = kSigning / "other.key";
constexpr std::uint64_t kSerial = 1'700'000'000'000;
const std::string kManifest = "releases/live/manifest.json";

class SignedReplayTest;

struct ReplayCase {
    const char* name;
    std::function<void(SignedReplayTest&)> arrange;
    int exitCode;                  // of the last start: 0, or 255 after the crash box
    const char* installedVersion;  // the installed record afterwards; "" for none
    std::vector<std::string> said; // in the log (exit 0) or the crash box (255)
    friend void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }
};

class SignedReplayTest : public LauncherTest, public ::testing::WithParamInterface<ReplayCase> {
public:
    SignedReplayTest() { builtProgram = ZELVO_SETUP_PROGRAM_TWO_KEYS; }
    // For the cases' steps.
    using LauncherTest::host;
    using LauncherTest::PublishClient;
    using LauncherTest::Root;
    using LauncherTest::SignDocuments;
    using LauncherTest::WriteBootstrap;

    // `version` on the live channel, both documents signed with `key` and `serial`.
    void Release(const std::string& version, std::uint64_t serial, const fs::path& key = kVendor) {
        PublishClient(version);
        WriteBootstrap();
        SignDocuments(key, serial);
    }
    // A start that installs or finds the release current, its client stopped afterwards.
    void Start() {
        ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
        ASSERT_FALSE(WaitForClientRecord().is_null());
        StopClients();
    }
    std::string HostFile(const std::string& path) { return ReadFile(host->Root() / path); }
    void PutHostFile(const std::string& path, const std::string& content) { WriteFile(host->Root() / path, content); }
};

std::string Serial(std::uint64_t serial) { return "serial " + std::to_string(serial); }

TEST_P(SignedReplayTest, LastStartDoesWhatTheCaseSays) {
    const ReplayCase& c = GetParam();
    c.arrange(*this);

    ExpectLastStart(c.exitCode, c.installedVersion, c.said);
}

// 1.0.0 signed at kSerial and installed, then 1.1.0 signed at kSerial + 10 and installed; the
// 1.0.0 manifest's bytes (whose signature still lies at their address) are returned.
std::string InstallTwoReleases(SignedReplayTest& t) {
    t.Release("1.0.0", kSerial);
    const std::string old = t.HostFile(kManifest);
    t.Start();
    t.Release("1.1.0", kSerial + 10);
    t.Start();
    return old;
}

const std::string kOlder = "has " + Serial(kSerial) + " (";
const std::string kAccepted = "older than " + Serial(kSerial + 10) + " (";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReplayTest,
    ::testing::Values(
        ReplayCase{"RollbackWithIntactInstallStartsTheInstalledClient",
                   [](SignedReplayTest& t) { t.PutHostFile(kManifest, InstallTwoReleases(t)); }, 0, "1.1.0",
                   {kOlder, kAccepted, "a stale cache or a replay", "starting the installed release 1.1.0"}},
        ReplayCase{"RollbackWithNothingInstalledIsRefused",
                   [](SignedReplayTest& t) {
                       t.PutHostFile(kManifest, InstallTwoReleases(t));
                       fs::remove(t.Root() / "integrity.xef");
                   },
                   255, "",
                   {"the release manifest of channel live is refused: its " + Serial(kSerial), kAccepted,
                    "no intact release is installed"}},
        ReplayCase{"ManifestSignedForBetaIsRefused",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial);
                       // The beta manifest with its signature, served as the live one.
                       const std::string beta = t.HostFile(kManifest);
                       testing::SignHostDocument(t.host->Root(), kManifest, SecretKey::Parse(ReadFile(kVendor)),
                                                 {SignedDocument::ReleaseManifest, "beta", kSerial + 1, std::nullopt});
                       t.PutHostFile(SignaturePath(SignedDocument::ReleaseManifest, "live", beta),
                                     t.HostFile(SignaturePath(SignedDocument::ReleaseManifest, "beta", beta)));
                   },
                   255, "", {"it is signed for channel beta, not for channel live"}},
        // A cache that still serves the previous plain signature beside the new document...
        ReplayCase{"NewManifestBesideTheOldPlainSignatureUpdates",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial);
                       const std::string oldSignature = t.HostFile(kManifest + ".sig");
                       t.Start();
                       t.Release("1.1.0", kSerial + 10);
                       t.PutHostFile(kManifest + ".sig", oldSignature);
                   },
                   0, "1.1.0", {}},
        // ...or the previous document beside the new plain signature.
        ReplayCase{"OldManifestBesideTheNewPlainSignatureInstalls",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial);
                       const std::string old = t.HostFile(kManifest);
                       t.Release("1.1.0", kSerial + 10);
                       t.PutHostFile(kManifest, old);
                   },
                   0, "1.0.0", {}},
        ReplayCase{"ExpiredManifestIsRefused",
                   [](SignedReplayTest& t) {
                       t.PublishClient("1.0.0");
                       t.WriteBootstrap();
                       t.SignDocuments(kVendor, kSerial, NowUtcMilliseconds() - 3'600'000);
                   },
                   255, "", {"release manifest", "expired at"}},
        ReplayCase{"EqualSerialIsCurrent",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial);
                       t.Start();
                   },
                   0, "1.0.0", {"No need to update, launch app..."}},
        ReplayCase{"HigherSerialUpdates",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial);
                       t.Start();
                       t.Release("1.1.0", kSerial + 1);
                   },
                   0, "1.1.0", {}},
        // The host re-signed with the new key (same bytes, newer serial), then a release with it.
        ReplayCase{"RotationToTheSecondKey",
                   [](SignedReplayTest& t) {
                       t.Release("1.0.0", kSerial, kVendor);
                       t.Start();
                       t.SignDocuments(kOther, kSerial + 1);
                       t.Start();
                       t.Release("1.1.0", kSerial + 2, kOther);
                   },
                   0, "1.1.0", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
