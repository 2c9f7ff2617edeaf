// The release tool on a signed host, through its command line: where signatures go and what
// they claim, the keys and launchers it refuses, re-signing, and the check of a whole host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/errors.h"
#include <nlohmann/json.hpp>

#include "documents/document_signature.h"
#include "documents/embedded_keys_marker.h"
#include "documents/signature_address.h"
#include "fixtures/nginx_server.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "host_signing.h"
#include "publish_cli.h"

namespace zelvo::publish {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zelvo::testing::FilesUnder;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;
using zelvo::testing::WriteLauncherTrusting;

// Gives each test a profile with a small client folder, the key pairs `vendor` and `next`, and a
// launcher that trusts both. The host folder is just a path at this point; the first Release
// creates it. A typical test calls Release, perhaps promotes or signs through Cli, and then looks
// at the result with SignatureOf or the verify command.
class HostSigningTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        hostDir = profile->Root() / "host";
        keys = profile->Root() / "keys";
        fs::create_directories(keys);
        // keygen adds its own suffixes to the --out path, so `keys/vendor` yields vendor.key and
        // vendor.pub. The launcher is written after this loop because its key list is built from
        // both .pub files.
        for (const char* name : {"vendor", "next"}) Cli({"keygen", "--out", (keys / name).string()});
        launcher = profile->Root() / "ZelvoChat_Setup";
        // The key list joins its entries with ';'. Trusting `next` from the start lets a test
        // rotate to that key without publishing another launcher.
        WriteLauncherTrusting(launcher, PublicText("vendor") + ";" + PublicText("next"));
    }

    std::string PublicText(const std::string& name) { return ParsePublicKey(ReadFile(keys / (name + ".pub"))).Text(); }
    std::string Key(const std::string& name) { return (keys / (name + ".key")).string(); }

    // Runs the command line; its output.
    std::string Cli(std::vector<std::string> args, int expectedCode = 0) {
        // A wrong exit code is recorded with the tool's output and the test goes on. Refused
        // commands throw instead of returning a code, so tests that expect a refusal call RunCli
        // themselves; a non-zero expectedCode is for verify, which returns 1 when it has findings.
        std::ostringstream out;
        EXPECT_EQ(RunCli(args, out), expectedCode) << out.str();
        return out.str();
    }
    std::string Release(const std::string& version, const std::string& key, std::vector<std::string> extra = {}) {
        // `endpoint` is read at call time, so a test that serves the host has to set it before
        // calling. It also becomes the scope of the bootstrap signature, which is why the tests
        // hand the same member to SignatureOf.
        std::vector<std::string> args = {"release", "--host-dir", hostDir.string(), "--version", version, "--source",
                                         source.string(), "--bin", "bin/zelvo-chat", "--endpoint", endpoint,
                                         "--launcher", launcher.string(), "--signing-key", key};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    }
    // The signature launchers fetch for `document` (a path of the tree) as it is now.
    SignatureLine SignatureOf(const std::string& document, SignedDocument kind, const std::string& scope) {
        // The document is read first because the signature's address is computed from its text,
        // together with the kind and scope. Once the document changes, the same call leads to a
        // different signature file.
        const std::string text = ReadFile(hostDir / document);
        const std::string signature = ReadFile(hostDir / SignaturePath(kind, scope, text));
        EXPECT_EQ(ReadFile(hostDir / (document + ".sig")), signature) << "the plain copy of " << document;
        // Either key is accepted here, so this shows that the signature holds for this kind, scope
        // and moment, but not which key made it. A test that cares compares keyId on the returned
        // line.
        VerifyDocumentSignature(kind, scope, text, signature, {ParsePublicKey(PublicText("vendor")),
                                ParsePublicKey(PublicText("next"))}, NowUtcMilliseconds());
        return ParseSignatureLine(signature);
    }

    fs::path source, hostDir, keys, launcher;
    std::string endpoint = "dist.example:8443";
};

TEST_F(HostSigningTest, SignaturesLieAtTheirContentAddressWithGrowingSerialsAndAreNeverRewritten) {
    // A new serial is the UTC clock in milliseconds unless the host already holds a higher one, so
    // nothing signed from here on can have a serial below this reading.
    const std::uint64_t before = NowUtcMilliseconds();
    Release("1.0.0", Key("vendor"));
    const SignatureLine bootstrap = SignatureOf("manifest.json", SignedDocument::Bootstrap, endpoint);
    const SignatureLine live = SignatureOf("releases/live/manifest.json", SignedDocument::ReleaseManifest, "live");
    EXPECT_GE(bootstrap.serial, before);
    EXPECT_GT(bootstrap.serial, live.serial) << "written after it in the same run";
    // 30 days are 2,592,000,000 ms, more than a 32-bit int holds; the ull on the first factor
    // makes the whole product 64 bits wide.
    EXPECT_EQ(live.expiresAt, live.serial + 30ull * 24 * 3600 * 1000) << "every signature expires, by default in 30 days";
    EXPECT_EQ(bootstrap.scope, endpoint);

    // Promotion: the same bytes on beta get a signature of their own, bound to beta.
    Cli({"promote", "--host-dir", hostDir.string(), "--from", "live", "--to", "beta", "--signing-key", Key("vendor")});
    EXPECT_EQ(SignatureOf("releases/beta/manifest.json", SignedDocument::ReleaseManifest, "beta").scope, "beta");

    // A later release changes nothing already at an address; the bootstrap document, which
    // names the new manifest by its hash, is signed anew. A clock behind the host's last serial
    // still gives a higher one.
    const std::uint64_t future = NowUtcMilliseconds() + 24ull * 3600 * 1000;
    const SecretKey vendor = SecretKey::Parse(ReadFile(Key("vendor")));
    // Plants a signature whose serial lies a day ahead of the clock. It sits under canary, a
    // channel this test never publishes to, so the next release has to look for the highest serial
    // across the host and not just among the signatures of its own documents.
    WriteFile(hostDir / "signatures/releases/canary/old.sig",
              vendor.Sign({SignedDocument::ReleaseManifest, "canary", future, std::nullopt}, "old"));
    auto addressed = FilesUnder(hostDir / "signatures");
    Release("1.1.0", Key("vendor"));
    // Walks the files that existed before the release, so additional signatures are fine while a
    // changed or missing old one fails.
    for (const auto& [path, content] : addressed) EXPECT_EQ(ReadFile(hostDir / "signatures" / path), content) << path;
    // With the planted serial F as the highest on the host, the release manifest is signed first
    // and gets F + 1; the bootstrap document follows with F + 2. The clock, a day behind F, plays
    // no part.
    EXPECT_EQ(SignatureOf("releases/live/manifest.json", SignedDocument::ReleaseManifest, "live").serial, future + 1);
    EXPECT_EQ(SignatureOf("manifest.json", SignedDocument::Bootstrap, endpoint).serial, future + 2);
}

TEST_F(HostSigningTest, KeysOthersMayReadAndLaunchersThatDoNotTrustTheKeyAreRefused) {
    Release("1.0.0", Key("vendor"));
    // Left uncreated on purpose: its existence is what switches the loop below from the good
    // launcher to this one.
    const fs::path stranger = profile->Root() / "stranger";
    const fs::path sharedKey = profile->Root() / "shared.key";
    // The copy takes over the key file's owner-only mode, 0600, which the first two cases then
    // loosen.
    fs::copy_file(Key("vendor"), sharedKey);
    // The order of the cases matters. The first sets the shared key to 0640, the second adds read
    // for others to that and so gets 0644, and the third is the first to write `stranger`, which
    // stays in use from then on.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string key;
        std::string reason;
    } cases[] = {
        {"key readable by the group",
         [&] { fs::permissions(sharedKey, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read); },
         sharedKey.string(), "is readable or writable by others (mode 0640)"},
        {"key readable by everybody", [&] { fs::permissions(sharedKey, fs::perms::others_read, fs::perm_options::add); },
         sharedKey.string(), "(mode 0644)"},
        {"launcher without a key list", [&] { WriteFile(stranger, "some other program"); }, Key("vendor"),
         "it holds no list of trusted keys"},
        {"launcher built without keys", [&] { WriteLauncherTrusting(stranger, ""); }, Key("vendor"),
         "it was built without signing keys, so launchers updating to it would accept unsigned documents"},
        {"launcher trusting another key", [&] { WriteLauncherTrusting(stranger, PublicText("next")); }, Key("vendor"),
         "but not the signing key " + ParsePublicKey(PublicText("vendor")).Id()},
    };
    const auto tree = FilesUnder(hostDir);
    for (const auto& c : cases) {
        c.arrange();
        // In the two key-mode cases `stranger` does not exist yet, so the launcher is the good one
        // and the key file is the sole ground for refusal.
        const std::string program = fs::exists(stranger) ? stranger.string() : launcher.string();
        std::ostringstream out;
        try {
            RunCli({"launcher", "--host-dir", hostDir.string(), "--launcher", program, "--signing-key", c.key}, out);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const InvalidDataError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.what;
        }
        // The tree was recorded once, before the loop, so a write by one case would also show in
        // the cases after it.
        EXPECT_EQ(FilesUnder(hostDir), tree) << c.what;
    }
}

TEST_F(HostSigningTest, SignResignsEveryDocumentAndVerifyReportsEachFinding) {
    Release("1.0.0", Key("vendor"));
    Cli({"promote", "--host-dir", hostDir.string(), "--from", "live", "--to", "beta", "--signing-key", Key("vendor")});
    const auto bytes = ReadFile(hostDir / "releases/live/manifest.json");
    const std::uint64_t liveSerial = SignatureOf("releases/live/manifest.json", SignedDocument::ReleaseManifest, "live").serial;
    // The launcher's folder on the host is named by the hash of its bytes, so the path can be
    // worked out from the local file.
    const std::string launcherAddress = "launcher/" + Sha256Hex(ReadFile(launcher)) + "/ZelvoChat_Setup";
    std::string report = Cli({"verify", hostDir.string()});
    EXPECT_THAT(report, HasSubstr("ok   releases/beta/manifest.json: signed by key " +
                                  ParsePublicKey(PublicText("vendor")).Id() + " for beta"));
    EXPECT_THAT(report, HasSubstr("ok   " + launcherAddress + " ("));
    EXPECT_THAT(report, ::testing::Not(HasSubstr("FAIL")));

    // Rotation to the next key: bytes unchanged, new serials, an expiry.
    Cli({"sign", "--host-dir", hostDir.string(), "--signing-key", Key("next"), "--expires-in", "12h"});
    EXPECT_EQ(ReadFile(hostDir / "releases/live/manifest.json"), bytes);
    const SignatureLine resigned = SignatureOf("releases/live/manifest.json", SignedDocument::ReleaseManifest, "live");
    // The document's bytes did not change, so its signature address could be the same as before;
    // the higher serial shows that the line read there is the new one.
    EXPECT_GT(resigned.serial, liveSerial);
    EXPECT_EQ(resigned.keyId, ParsePublicKey(PublicText("next")).Id());
    EXPECT_EQ(resigned.expiresAt, resigned.serial + 12ull * 3600 * 1000);
    Cli({"verify", hostDir.string(), "--key", (keys / "next.pub").string()});
    // --key takes the key's text as well as the path of a .pub file, as in the call above. The
    // launcher trusts both keys, but an explicit --key narrows the check to that one.
    EXPECT_THAT(Cli({"verify", hostDir.string(), "--key", PublicText("vendor")}, 1),
                HasSubstr("FAIL manifest.json: it is signed with key " + resigned.keyId));

    // Each damage is one FAIL line naming the file.
    const std::string package = "packages/1.0.0/core.7z";
    WriteFile(hostDir / package, ReadFile(hostDir / package) + "x");
    // Touches just the plain copy beside the document. The signature at its content address stays
    // good, so the finding has to be about the two differing.
    WriteFile(hostDir / "releases/beta/manifest.json.sig", "stale\n");
    WriteFile(hostDir / launcherAddress, ReadFile(launcher) + "x");
    // The address must be computed from the bootstrap document as it stands, since that document
    // was not damaged. Its plain .sig copy remains and does not make up for the missing file.
    fs::remove(hostDir / SignaturePath(SignedDocument::Bootstrap, endpoint, ReadFile(hostDir / "manifest.json")));
    report = Cli({"verify", hostDir.string()}, 1);
    // The four findings and the ok line for the live manifest come from one run, so verify has to
    // carry on after its first failure.
    for (const std::string& line : std::vector<std::string>
         {"FAIL manifest.json: its signature signatures/bootstrap/", "FAIL " + package + " (",
          "FAIL releases/beta/manifest.json.sig differs from its signature at",
          "FAIL " + launcherAddress + " (", "ok   releases/live/manifest.json: signed by key"})
        EXPECT_THAT(report, HasSubstr(line)) << report;
}

// What ties the documents together against a hostile mirror: the bootstrap document names each
// channel's manifest by its hash (also written at that address), every file's size and the
// launcher's trust generation, which never goes down; expiring signatures are renewed in time.
TEST_F(HostSigningTest, DocumentsNameManifestsBySizeHashAndGenerationAndRefreshRenewsSignatures) {
    Release("1.0.0", Key("vendor"));
    Cli({"promote", "--host-dir", hostDir.string(), "--from", "live", "--to", "beta", "--signing-key", Key("vendor")});
    auto bootstrap = nlohmann::json::parse(ReadFile(hostDir / "manifest.json"));
    EXPECT_EQ(bootstrap["manifestByHash"], "releases/{channel}/by-hash/{hash}.json");
    // Stops the test when the count is wrong, because the loop below would pass without checking
    // anything on an empty list.
    ASSERT_EQ(bootstrap["snapshots"].size(), 2u) << bootstrap.dump();
    for (const auto& snapshot : bootstrap["snapshots"]) {
        const std::string channel = snapshot["channel"], hash = snapshot["hash"];
        const std::string manifest = ReadFile(hostDir / "releases" / channel / "manifest.json");
        EXPECT_EQ(hash, Sha256Hex(manifest)) << channel;
        EXPECT_EQ(ReadFile(hostDir / "releases" / channel / "by-hash" / (hash + ".json")), manifest) << channel;
    }
    EXPECT_EQ(bootstrap["self"]["size"], fs::file_size(launcher));
    // The fixture's launcher carries no generation marker, and that counts as generation 0.
    EXPECT_EQ(bootstrap["self"]["trustGeneration"], 0);
    const auto live = nlohmann::json::parse(ReadFile(hostDir / "releases/live/manifest.json"));
    for (const auto& pkg : live["pkgs"])
        EXPECT_EQ(pkg["size"], fs::file_size(hostDir / "packages/1.0.0" / pkg["name"].get<std::string>()));

    // A launcher's build names its generation; a lower one than the host's is refused.
    const fs::path next = profile->Root() / "next/ZelvoChat_Setup";
    WriteLauncherTrusting(next, PublicText("vendor") + ";" + PublicText("next"));
    // The explicit length is needed because the literal starts with a NUL: built from a plain char
    // pointer, the string would be empty. The 26 has to follow if the marker changes length.
    WriteFile(next, ReadFile(next) + std::string("\0" ZELVO_TRUST_GENERATION_MARKER "2\0", 26));
    // Ends with --launcher so that each use just appends a path.
    const std::vector<std::string> publishLauncher = {"launcher", "--host-dir", hostDir.string(), "--signing-key",
                                                      Key("vendor"), "--launcher"};
    auto args = publishLauncher;
    args.push_back(next.string());
    Cli(args);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(hostDir / "manifest.json"))["self"]["trustGeneration"], 2);
    args = publishLauncher;
    args.push_back(launcher.string());
    std::ostringstream out;
    try {
        RunCli(args, out);
        ADD_FAILURE() << "a launcher of a lower generation was published";
    } catch (const InvalidDataError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is of trust generation 0, below the 2 of the host's current launcher"));
    }
    // `args` still names the launcher of generation 0. The option's value is recorded in its
    // place, and 3 passes because it is not below the host's 2.
    args.insert(args.end(), {"--trust-generation", "3"});
    Cli(args);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(hostDir / "manifest.json"))["self"]["trustGeneration"], 3);

    // Refreshing: nothing while every signature has more than 7 days left; a week's warning
    // from verify, then every document signed anew.
    EXPECT_THAT(Cli({"sign", "--refresh", "--host-dir", hostDir.string(), "--signing-key", Key("vendor")}),
                HasSubstr("nothing to refresh"));
    // Two days is under the 7-day limit, so the signatures that were just too fresh to renew are
    // now due.
    Cli({"sign", "--host-dir", hostDir.string(), "--signing-key", Key("vendor"), "--expires-in", "2d"});
    const std::uint64_t before = SignatureOf("manifest.json", SignedDocument::Bootstrap, endpoint).serial;
    EXPECT_THAT(Cli({"verify", hostDir.string()}), HasSubstr("warn manifest.json: its signature expires in 2.0 days"));
    Cli({"sign", "--refresh", "--host-dir", hostDir.string(), "--signing-key", Key("vendor")});
    const SignatureLine refreshed = SignatureOf("manifest.json", SignedDocument::Bootstrap, endpoint);
    EXPECT_GT(refreshed.serial, before);
    // Refreshing goes back to the default 30 days and does not carry over the two days of the
    // signature it replaces.
    EXPECT_EQ(refreshed.expiresAt, refreshed.serial + 30ull * 24 * 3600 * 1000);
}

TEST_F(HostSigningTest, VerifyReadsAServedHostAsLaunchersDo) {
    zelvo::testing::NginxServer server(hostDir);
    // The server is started before there is a tree to serve, because its host and port have to be
    // known when the release writes and signs them.
    endpoint = server.Host();
    Release("1.0.0", Key("vendor"));
    const std::string report =
        Cli({"verify", server.Url("/"), "--key", PublicText("vendor"), "--ca-file", server.CaFile().string()});
    EXPECT_THAT(report, HasSubstr("ok   manifest.json: signed by key"));
    EXPECT_THAT(report, HasSubstr("ok   releases/live/manifest.json: signed by key"));
    EXPECT_THAT(report, HasSubstr("ok   packages/1.0.0/core.7z ("));
}

// The built launchers hold their key list where the tool finds it.
TEST(BuiltLauncherKeysTest, TheToolReadsTheKeysABuiltLauncherTrusts) {
    const auto keysOf = [](const char* program) { return KeysInProgram(ReadFile(program), program); };
    // A launcher built without keys still holds a list, an empty one. That differs from a file
    // with no list at all, which the launcher command refuses for a reason of its own.
    EXPECT_EQ(keysOf(ZELVO_SETUP_PROGRAM), TrustedKeys{});
    EXPECT_EQ(keysOf(ZELVO_SETUP_PROGRAM_TESTKEY),
              TrustedKeys{ParsePublicKey(ReadFile(std::string(ZELVO_SIGNING_FIXTURES) + "/vendor.pub"))});
}

}  // namespace
}  // namespace zelvo::publish
