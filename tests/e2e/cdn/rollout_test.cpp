// A staged rollout with the real launcher: several installations (each a profile of its own)
// against nginx serving the tree zelvo-publish writes. The vendor offers a release to 20% of
// the channel, raises it to 50%, halts it, releases it to everyone and pulls it back, unsigned
// and signed; every start is checked for the release it ends on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "documents/document_signature.h"
#include "fixtures/network_namespace.h"
#include "fixtures/nginx_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "host_signing.h"
#include "platform/process.h"
#include "publisher.h"
#include "update/installation_id.h"
#include "update/rollout_selection.h"

namespace zelvo::e2e {
namespace {

namespace fs = std::filesystem;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

const fs::path kVendorKey = fs::path(ZELVO_SIGNING_FIXTURES) / "vendor.key";

// Where each installation's id is placed in the rollout of 1.1.0: below 20%, between 20% and
// 50%, at 50% or above.
enum class Band { Below20, Below50, Above50 };

struct Variant {
    const char* name;
    bool signedHost;
    friend void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
};

class RolloutTest : public zelvo::testing::ProfileTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        if (!zelvo::testing::EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
        fs::create_directories(HostDir());
        fs::permissions(profile->Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        host = std::make_unique<zelvo::testing::NginxServer>(HostDir());
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"ZELVO_BOOTSTRAP_HOST", host->Host()}, {"ZELVO_CA_FILE", host->CaFile().string()},
                 {"ZELVO_SKIP_PAUSES", "1"}, {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}})
            env_.push_back(std::make_unique<zelvo::testing::ScopedEnv>(name, value));
        launcher_ = GetParam().signedHost ? ZELVO_PUBLISHED_TESTKEY_LAUNCHER : ZELVO_PUBLISHED_LAUNCHER;
        fs::create_directories(SetupProgram().parent_path());
        fs::copy_file(launcher_, SetupProgram());
        fs::permissions(SetupProgram(), fs::perms::owner_all);
    }

    fs::path HostDir() const { return profile->Root() / "host"; }
    fs::path SetupProgram() const { return profile->Root() / "Downloads/ZelvoChat_Setup"; }
    fs::path Home(std::size_t i) const { return profile->Root() / ("user-" + std::to_string(i)); }
    fs::path InstallRoot(std::size_t i) const { return Home(i) / ".local/share/.zelvo-chat"; }

    publish::Publisher Vendor() const {
        std::optional<publish::SigningSettings> signing;
        if (GetParam().signedHost) signing.emplace(SecretKey::Parse(ReadFile(kVendorKey)));
        return publish::Publisher(publish::HostTree(HostDir(), signing), [](const std::string&) {});
    }

    void Release(const std::string& version, double rollout) {
        const fs::path source = profile->Root() / ("client-" + version);
        fs::create_directories(source / "bin");
        fs::copy_file(ZELVO_CHAT_STUB, source / "bin/zelvo-chat", fs::copy_options::overwrite_existing);
        WriteFile(source / ("release-" + version + ".txt"), version);
        publish::ReleaseRequest request;
        request.version = version;
        request.source = source;
        request.bin = "bin/zelvo-chat";
        request.args = {"--exit-after-record", "release", version};
        request.rollout = rollout;
        Vendor().PublishRelease(request, {host->Host(), launcher_, {}});
    }

    // One start of installation `i`: the setup program the first time, then the installed
    // launcher. Checks it started a client, without a crash box, and ended on one release;
    // returns the client's version.
    std::string Start(std::size_t i) {
        const fs::path root = InstallRoot(i);
        const fs::path record = Home(i) / "client-started.json";
        fs::create_directories(Home(i));
        fs::remove(record);
        const fs::path program = fs::exists(root / "ZelvoChat.exe") ? root / "ZelvoChat.exe" : SetupProgram();
        // A failed start would wait in its crash box for ever: timeout(1) ends it (exit 124).
        const auto result = platform::RunAndWait(
            {"env",
             {"HOME=" + Home(i).string(), "XDG_DATA_HOME=" + (Home(i) / ".local/share").string(),
              "XDG_CONFIG_HOME=" + (Home(i) / ".config").string(), "ZELVO_STUB_RECORD=" + record.string(), "timeout",
              "-k", "5", "30", program.string()},
             profile->WorkDir()});
        SCOPED_TRACE("installation " + std::to_string(i) + ": " + result.standardOutput + result.standardError);
        EXPECT_EQ(result.exitCode, 0) << "no crash box";
        if (result.exitCode != 0 || !fs::exists(record)) return "(no client)";
        const auto args = nlohmann::json::parse(ReadFile(record)).at("arguments");
        const std::string version = args.size() == 3 ? args[2].get<std::string>() : "(unknown client)";
        EXPECT_EQ(nlohmann::json::parse(ReadFile(root / "integrity.xef")).value("version", ""), version);
        std::set<std::string> folders;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory() && entry.path().filename().string()[0] != '.')
                folders.insert(entry.path().filename().string());
        EXPECT_EQ(folders, std::set<std::string>{version}) << "one release installed";
        return version;
    }

    // Starts every installation; the version each ended on.
    std::vector<std::string> StartAll() {
        std::vector<std::string> versions;
        for (std::size_t i = 0; i < bands_.size(); ++i) versions.push_back(Start(i));
        return versions;
    }

    // The versions the installations end on when those in `in` take 1.1.0.
    std::vector<std::string> Expected(const std::set<Band>& in) const {
        std::vector<std::string> versions;
        for (const Band b : bands_) versions.push_back(in.count(b) ? "1.1.0" : "1.0.0");
        return versions;
    }

    // The salt of 1.1.0 is new and random: ids are chosen for it so that each band holds
    // installations. The launcher reads the id at each start.
    void PlaceIds(const std::string& salt) {
        for (std::size_t i = 0; i < bands_.size(); ++i) {
            std::string id;
            for (;;) {
                id = NewInstallationId();
                const std::uint32_t bucket = RolloutBucket(id, salt);
                const Band band = InRollout(bucket, 20) ? Band::Below20 : InRollout(bucket, 50) ? Band::Below50 : Band::Above50;
                if (band == bands_[i]) break;
            }
            fs::create_directories(InstallRoot(i));
            WriteFile(InstallRoot(i) / kInstallationIdFile, id + "\n");
        }
    }

    // Installations 0-5 have 1.0.0 when 1.1.0 goes out; the last one installs during the rollout.
    const std::vector<Band> bands_{Band::Below20, Band::Below20, Band::Below50, Band::Below50,
                                   Band::Above50, Band::Above50, Band::Above50};
    std::unique_ptr<zelvo::testing::NginxServer> host;

private:
    fs::path launcher_;
    std::vector<std::unique_ptr<zelvo::testing::ScopedEnv>> env_;
};

TEST_P(RolloutTest, TheVendorRaisesHaltsReleasesAndPullsBackARelease) {
    const std::size_t fresh = bands_.size() - 1;
    Release("1.0.0", 100);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < fresh; ++i) {
        ASSERT_EQ(Start(i), "1.0.0");
        ids.insert(ReadFile(InstallRoot(i) / kInstallationIdFile));
    }
    EXPECT_EQ(ids.size(), fresh) << "each installation made an id of its own at its first install";

    Release("1.1.0", 20);
    const auto manifest = nlohmann::json::parse(ReadFile(HostDir() / "releases/live/manifest.json"));
    ASSERT_EQ(manifest["rollout"]["percent"], 20);
    ASSERT_EQ(manifest["rollout"]["previous"]["version"], "1.0.0");
    PlaceIds(manifest["rollout"]["salt"].get<std::string>());
    EXPECT_EQ(StartAll(), Expected({Band::Below20})) << "20% reaches some, not others; a fresh install out gets 1.0.0";

    Vendor().SetRolloutShare("live", 50);
    EXPECT_EQ(StartAll(), Expected({Band::Below20, Band::Below50})) << "50% keeps those and adds more";

    Vendor().SetRolloutShare("live", 0);
    EXPECT_EQ(StartAll(), Expected({Band::Below20, Band::Below50})) << "a halt changes no one";

    Vendor().SetRolloutShare("live", 100);
    EXPECT_EQ(StartAll(), Expected({Band::Below20, Band::Below50, Band::Above50})) << "100% reaches all";

    Vendor().Rollback("live");
    EXPECT_EQ(StartAll(), Expected({})) << "the rollback brings all back";
    EXPECT_EQ(StartAll(), Expected({})) << "and they stay there";
}

INSTANTIATE_TEST_SUITE_P(Hosts, RolloutTest, ::testing::Values(Variant{"Unsigned", false}, Variant{"Signed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
