// The real launcher against a hostile mirror of a signed host: a serial far ahead, documents
// kept past their expiry, other bytes under a used serial, a manifest of another release beside
// the bootstrap document, an endless or trickling package, and a key rotation undone by a replay
// of the old bootstrap document. Each case ends with one start: refused with the reason in the
// crash box, or, where a release is installed, that release's client started with the reason
// in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
const fs::path kVendor = kSigning / "vendor.key";  // retired by the rotation
const fs::path kOther = kSigning / "other.key";    // the key after it
constexpr std::uint64_t kSerial = 1'700'000'000'000;
// ZelvoChat_Setup_nextkey (trusts only the other key, trust generation 1) was built at this time.
constexpr std::uint64_t kNextKeyFloor = 1'700'000'005'000;
constexpr std::uint64_t kFarAhead = 1ull << 63;
const std::string kManifest = "releases/live/manifest.json";

class SignedAttackTest;

struct AttackCase {
    const char* name;
    const char* program;  // the launcher the user runs
    std::function<void(SignedAttackTest&)> arrange;
    int exitCode;                  // of the last start: 0, or 255 after the crash box
    const char* installedVersion;  // the installed record afterwards; "" for none
    std::vector<std::string> said; // in the log (exit 0) or the crash box (255)
    std::map<std::string, std::string> env = {};
    friend void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.name; }
};

class SignedAttackTest : public LauncherTest, public ::testing::WithParamInterface<AttackCase> {
public:
    SignedAttackTest() { builtProgram = GetParam().program; }

    // The bootstrap document naming `launcher` (of `generation`, when given) and, with
    // `snapshot`, the live manifest by its hash (also written at that address).
    void Bootstrap(const fs::path& launcher, std::optional<int> generation, bool snapshot,
                   const std::string& packagesPath = "pkgs") {
        const std::string hash = Sha256OfFile(launcher);
        fs::create_directories(host->Root() / "launcher" / hash);
        fs::copy_file(launcher, host->Root() / "launcher" / hash / "ZelvoChat_Setup", fs::copy_options::overwrite_existing);
        nlohmann::json bootstrap = {
            {"endpoints", {host->Host()}},
            {"limitedRegions", {"RU"}},
            {"baseUrl", "{domain}/" + packagesPath + "/{version}/{package}"},
            {"manifest", "releases/{channel}/manifest.json"},
            {"self", {{"latestHash", "sha256:" + hash}, {"url", "{domain}/launcher/" + hash + "/ZelvoChat_Setup"}}}};
        if (generation) bootstrap["self"]["trustGeneration"] = *generation;
        if (snapshot) {
            const std::string manifest = HostFile(kManifest);
            bootstrap["snapshots"] = {{{"channel", "live"}, {"hash", Sha256Hex(manifest)}}};
            bootstrap["manifestByHash"] = "releases/{channel}/by-hash/{hash}.json";
            PutHostFile(ByHash(manifest), manifest);
        }
        PutHostFile("manifest.json", bootstrap.dump());
    }
    // `version` on live with the built launcher, signed with `key` at `serial`.
    void Release(const std::string& version, std::uint64_t serial, const fs::path& key = kVendor) {
        PublishClient(version);
        Bootstrap(builtProgram, std::nullopt, true);
        SignDocuments(key, serial);
    }
    void Start() {
        ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
        ASSERT_FALSE(WaitForClientRecord().is_null());
        StopClients();
    }
    static std::string ByHash(const std::string& manifest) { return "releases/live/by-hash/" + Sha256Hex(manifest) + ".json"; }
    std::string HostFile(const std::string& path) { return ReadFile(host->Root() / path); }
    void PutHostFile(const std::string& path, const std::string& content) {
        fs::create_directories((host->Root() / path).parent_path());
        WriteFile(host->Root() / path, content);
    }
    // Gives every package of the live manifest `size(actual bytes)` as its size.
    void SetSizes(const std::function<std::int64_t(std::int64_t)>& size, const std::string& packagesPath = "pkgs") {
        auto manifest = nlohmann::json::parse(HostFile(kManifest));
        for (auto& pkg : manifest["pkgs"])
            pkg["size"] = size(static_cast<std::int64_t>(fs::file_size(
                host->Root() / packagesPath / manifest["version"].get<std::string>() / pkg["name"].get<std::string>())));
        PutHostFile(kManifest, manifest.dump());
    }
    using LauncherTest::builtProgram;
    using LauncherTest::host;
    using LauncherTest::profile;
    using LauncherTest::Publish;
    using LauncherTest::PublishClient;
    using LauncherTest::Root;
    using LauncherTest::SignDocuments;
};

TEST_P(SignedAttackTest, LastStartIsRefusedAndSaysWhy) {
    const AttackCase& c = GetParam();
    c.arrange(*this);

    ExpectLastStart(c.exitCode, c.installedVersion, c.said, c.env);
}

// 1.0.0 signed at kSerial and installed: the release a case then attacks.
void InstallFirstRelease(SignedAttackTest& t) {
    t.Release("1.0.0", kSerial);
    t.Start();
}

const char* const kTestKey = ZELVO_SETUP_PROGRAM_TESTKEY;
const char* const kTwoKeys = ZELVO_SETUP_PROGRAM_TWO_KEYS;
const char* const kNextKey = ZELVO_SETUP_PROGRAM_NEXT_KEY;

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedAttackTest,
    ::testing::Values(
        AttackCase{"FastForwardIsRefused", kTestKey, [](SignedAttackTest& t) { t.Release("1.0.0", kFarAhead); }, 255, "",
                   {"is refused: it is from the future: its serial 9223372036854775808 (",
                    "is more than a day ahead of this computer's clock ("}},
        AttackCase{"FastForwardStartsTheInstalledClient", kTestKey,
                   [](SignedAttackTest& t) {
                       InstallFirstRelease(t);
                       t.Release("1.1.0", kFarAhead);
                   },
                   0, "1.0.0", {"it is from the future", "starting the installed release 1.0.0"}},
        // A mirror that keeps serving the accepted documents past their expiry.
        AttackCase{"FreezeStartsTheInstalledClientWithAWarning", kTestKey,
                   [](SignedAttackTest& t) {
                       InstallFirstRelease(t);
                       t.SignDocuments(kVendor, kSerial, NowUtcMilliseconds() - 3'600'000);
                   },
                   0, "1.0.0", {"expired at", "starting the installed release 1.0.0"}},
        AttackCase{"OtherBytesUnderAUsedSerialAreRefused", kTestKey,
                   [](SignedAttackTest& t) {
                       InstallFirstRelease(t);
                       t.Release("1.1.0", kSerial);
                   },
                   0, "1.0.0", {"was accepted before for other bytes", "starting the installed release 1.0.0"}},
        // The first bootstrap document with the last manifest, served at the address of the first.
        AttackCase{"MixAndMatchIsRefused", kTestKey,
                   [](SignedAttackTest& t) {
                       t.Release("1.0.0", kSerial);
                       const std::string first = t.HostFile(kManifest), bootstrap = t.HostFile("manifest.json");
                       t.Release("1.1.0", kSerial + 10);
                       t.PutHostFile(SignedAttackTest::ByHash(first), t.HostFile(kManifest));
                       t.PutHostFile("manifest.json", bootstrap);
                   },
                   255, "", {"is refused: its SHA-256 is ", "which the bootstrap document names"}},
        AttackCase{"EndlessPackageStopsAtItsSize", kTestKey,
                   [](SignedAttackTest& t) {
                       t.PublishClient("1.0.0");
                       t.SetSizes([](std::int64_t actual) { return actual - 100; });
                       t.Bootstrap(t.builtProgram, std::nullopt, true);
                       t.SignDocuments(kVendor, kSerial);
                   },
                   255, "", {"was stopped: it passed ", "bytes, the size the release manifest gives"}},
        // nginx sends /slow/ at 384 KiB/s; the floor is set above that.
        AttackCase{"SlowRetrievalFailsBelowTheMinimumRate", kTestKey,
                   [](SignedAttackTest& t) {
                       const fs::path filler = t.profile->Root() / "filler.bin";
                       testing::WriteRandomFile(filler, 4 << 20);
                       t.Publish("1.0.0", {{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}, {"filler.bin", filler}}}},
                                 "slow");
                       t.Bootstrap(t.builtProgram, std::nullopt, true, "slow");
                       t.SignDocuments(kVendor, kSerial);
                   },
                   255, "", {"is too slow: ", "below the minimum of 2097152 bytes per second"},
                   {{"ZELVO_MINIMUM_RATE", "2097152/1"}}},
        // The rotation undone: after the host was re-signed with the new key, a mirror replays that
        // re-signed old bootstrap document, which names the two-key launcher, to a new user of the
        // new-key launcher...
        AttackCase{"ReplayedRotationIsBelowTheFloor", kNextKey,
                   [](SignedAttackTest& t) {
                       t.PublishClient("1.0.0");
                       t.Bootstrap(kTwoKeys, 0, true);
                       t.SignDocuments(kOther, kSerial + 1000);
                   },
                   255, "", {"is below this launcher's serial floor 1700000005000 (", "signed before this launcher existed"}},
        // ...also when it was re-signed (refreshed) after that launcher was built...
        AttackCase{"ReplayedRotationNamesALowerGeneration", kNextKey,
                   [](SignedAttackTest& t) {
                       t.PublishClient("1.0.0");
                       t.Bootstrap(kTwoKeys, 0, true);
                       t.SignDocuments(kOther, kNextKeyFloor + 1000);
                   },
                   255, "", {"it names a launcher of trust generation 0, below this launcher's 1"}},
        // ...and the two-key launcher, where a user has it, takes no manifest signed with the
        // retired key in place of the one the bootstrap document names.
        AttackCase{"RetiredKeyManifestIsNotTheSnapshot", kTwoKeys,
                   [](SignedAttackTest& t) {
                       t.PublishClient("1.0.0");
                       t.Bootstrap(kTwoKeys, 0, true);
                       t.SignDocuments(kOther, kSerial + 1000);
                       const std::string named = t.HostFile(kManifest), bootstrap = t.HostFile("manifest.json");
                       t.PublishClient("6.6.6-evil");
                       testing::SignHostDocument(t.host->Root(), kManifest, SecretKey::Parse(ReadFile(kVendor)),
                                                 {SignedDocument::ReleaseManifest, "live", kSerial + 2000, std::nullopt});
                       t.PutHostFile(SignedAttackTest::ByHash(named), t.HostFile(kManifest));
                       t.PutHostFile("manifest.json", bootstrap);
                   },
                   255, "", {"is refused: its SHA-256 is ", "which the bootstrap document names"}},
        // The host as it is after the rotation installs; the manifest comes from its address by
        // hash (the plain one is gone).
        AttackCase{"NewKeyLauncherInstallsTheCurrentHost", kNextKey,
                   [](SignedAttackTest& t) {
                       t.PublishClient("1.0.0");
                       t.Bootstrap(kNextKey, 1, true);
                       t.SignDocuments(kOther, kNextKeyFloor + 2000);
                       fs::remove(t.host->Root() / kManifest);
                   },
                   0, "1.0.0", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another local user must not rewrite what holds the launcher to its word: under a umask that
// takes nothing away, the installation root, the key store and the accepted serials are the
// user's alone.
class PrivateRecordsTest : public LauncherTest {
public:
    PrivateRecordsTest() { builtProgram = ZELVO_SETUP_PROGRAM_TESTKEY; }
};

TEST_F(PrivateRecordsTest, AnOpenUmaskLeavesTheRecordsPrivate) {
    PublishClient("1.0.0");
    WriteBootstrap();
    SignDocuments(kVendor, kSerial);
    const mode_t umask = ::umask(0);  // the launcher inherits it
    const int exitCode = RunLauncher();
    ::umask(umask);
    ASSERT_EQ(exitCode, 0) << RunOutput() << LogText();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    const fs::path keyStore = profile->ConfigHome() / "zelvo-keystore";
    EXPECT_EQ(modeOf(Root()), fs::perms::owner_all);
    EXPECT_EQ(modeOf(keyStore), fs::perms::owner_all);
    EXPECT_EQ(modeOf(Root() / "accepted-serials.txt"), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::directory_iterator(keyStore))
        EXPECT_EQ(modeOf(entry.path()), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
}

}  // namespace
}  // namespace zelvo::e2e
