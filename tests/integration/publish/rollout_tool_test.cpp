// The vendor's rollout commands through the built tool: a release offered to a share of the
// channel, the share raised and halted with the salt kept, the previous release pulled back,
// and what each refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "documents/document_signature.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "publish_test_support.h"

namespace zelvo::publish {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zelvo::testing::ReadFile;
using zelvo::testing::RunPublishTool;
using zelvo::testing::Snapshot;
using zelvo::testing::Tool;
using zelvo::testing::ToolRun;
using zelvo::testing::WriteFile;

// Takes releases through a staged rollout with the built tool and checks both the JSON it reports
// and the manifest it leaves on the host. SetUp prepares a client, a key and a launcher that
// trusts the key, while the releases themselves are unsigned. Release and Host build command
// lines, Json runs one and parses its result, and Live reads the manifest of the live channel from
// disk. The tests are sequences: each command depends on the state the earlier ones left.
class RolloutToolTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        hostDir = profile->Root() / "host";
        Tool({"keygen", "--out", (profile->Root() / "vendor").string()});
        launcher = profile->Root() / "launcher/ZelvoChat_Setup";
        zelvo::testing::WriteLauncherTrusting(launcher,
                                              ParsePublicKey(ReadFile(profile->Root() / "vendor.pub")).Text());
    }
    // Tool is called without an exit code here, so this is for commands that should succeed;
    // refusals call Tool directly with the code they expect.
    nlohmann::json Json(std::vector<std::string> args) {
        args.push_back("--json");
        return nlohmann::json::parse(Tool(args).out);
    }
    std::vector<std::string> Release(const std::string& version, std::vector<std::string> more = {}) {
        // Written when the command line is built, not when it runs. Building a second release
        // before running the first would pack the later version's text under the earlier version.
        WriteFile(source / "version.txt", version);  // each release's packages differ
        std::vector<std::string> args{"release", "--host-dir", hostDir.string(), "--version", version, "--source",
                                      source.string(), "--bin", "bin/zelvo-chat", "--endpoint", "dist.example",
                                      "--launcher", launcher.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> Host(std::vector<std::string> args) {
        // Goes in right after the command name, so {"rollout", "--channel", "live"} becomes
        // rollout --host-dir <host> --channel live. The list must hold at least the command.
        args.insert(args.begin() + 1, {"--host-dir", hostDir.string()});
        return args;
    }
    nlohmann::json Live() const { return nlohmann::json::parse(ReadFile(hostDir / "releases/live/manifest.json")); }

    fs::path source, hostDir, launcher;
};

TEST_F(RolloutToolTest, AReleaseIsOfferedRaisedHaltedAndPulledBack) {
    const auto first = Json(Release("1.0.0"));
    // The salt cannot be known beforehand, so it is compared with itself; what is really checked
    // is the share, the null previous release and that there are no other fields.
    EXPECT_EQ(first["rollout"], (nlohmann::json{{"percent", 100}, {"salt", first["rollout"]["salt"]}, {"previous", nullptr}}));
    // Kept now because the next release overwrites this manifest, and its content is needed as the
    // expected previous release.
    const nlohmann::json released = Live();

    const auto staged = Json(Release("1.1.0", {"--rollout", "10.5"}));
    EXPECT_EQ(staged["rollout"]["percent"], 10.5);
    // The command's result names the previous release by version only, while the manifest on the
    // host carries it whole.
    EXPECT_EQ(staged["rollout"]["previous"], "1.0.0");
    const std::string salt = staged["rollout"]["salt"];
    EXPECT_NE(salt, first["rollout"]["salt"]) << "a salt of each release's own";
    // The previous release in full: what the installations outside install.
    nlohmann::json previous = released;
    // The embedded release comes without its own rollout, so manifests do not nest deeper with
    // each release.
    previous.erase("rollout");
    EXPECT_EQ(Live()["rollout"]["previous"], previous);

    const auto raised = Json(Host({"rollout", "--channel", "live", "--percent", "30"}));
    EXPECT_EQ(raised["rollout"]["percent"], 30);
    EXPECT_EQ(raised["rollout"]["salt"], salt) << "installations in at 10.5% stay in at 30%";
    // A share of 0 halts the release but does not withdraw it: 1.1.0 stays the channel's release
    // until the rollback below, and blocks new ones until then.
    EXPECT_EQ(Json(Host({"rollout", "--channel", "live", "--percent", "0"}))["rollout"]["percent"], 0);

    // verify checks the previous release's packages too (it fails on the signatures this
    // unsigned host lacks, which its launcher asks for).
    // The bootstrap document names the rewritten manifest by its hash.
    const std::string verified = RunPublishTool({"verify", hostDir.string()}).out;
    EXPECT_THAT(verified, HasSubstr("ok   packages/1.0.0/core.7z"));
    EXPECT_THAT(verified, HasSubstr("channel live's manifest by its hash"));

    const auto before = Snapshot(hostDir);
    // A dry run goes through the same checks as a real one, so the release is still refused.
    // Building its arguments writes to the client folder, not to the host, and so does not disturb
    // the snapshot.
    for (const auto& dry : {Host({"rollout", "--channel", "live", "--percent", "50", "--dry-run"}),
                            Host({"rollback", "--channel", "live", "--dry-run"}),
                            Release("1.2.0", {"--rollout", "100", "--dry-run"})}) {
        if (dry[0] == "release") {
            Tool(dry, 1);  // refused: 1.1.0 is halted, see below
        } else {
            Tool(dry);
        }
        EXPECT_EQ(Snapshot(hostDir), before) << ::testing::PrintToString(dry);
    }

    const auto back = Json(Host({"rollback", "--channel", "live"}));
    EXPECT_EQ(back["pulled"], "1.1.0");
    EXPECT_EQ(back["version"], "1.0.0");
    // Compared as a whole: after the rollback the manifest has no rollout block at all, and so no
    // share and no previous release.
    EXPECT_EQ(Live(), previous) << "1.0.0 for everyone";

    // The next release names 1.0.0 as its previous one; 1.1.0 cannot come again.
    EXPECT_THAT(Tool(Release("1.1.0"), 1).err, HasSubstr("version 1.1.0 already has packages"));
    // The rollback leaves the packages of 1.1.0 on the host, which is why that number stays taken
    // and the corrected release needs a new one.
    EXPECT_EQ(Json(Release("1.1.1", {"--rollout", "5"}))["rollout"]["previous"], "1.0.0");
}

// Each refusal names what and why and leaves the host as it was.
TEST_F(RolloutToolTest, RefusalsNameTheReasonAndWriteNothing) {
    // Sets up the three states the cases need: live with 1.1.0 at 20%, beta with a first release
    // that has nothing before it, and canary without any release.
    Tool(Release("1.0.0"));
    Tool(Release("1.1.0", {"--rollout", "20"}));
    WriteFile(source / "beta.txt", "beta");
    Tool(Release("2.0.0", {"--channel", "beta"}));
    // Exit code 2 marks values the command line cannot accept, 1 a command that is well formed but
    // that the host's state forbids.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
        int exitCode;
    } cases[] = {
        {"a share above 100", Host({"rollout", "--channel", "live", "--percent", "150"}),
         "--percent takes a number from 0 to 100, got '150'", 2},
        {"a share that is no number", Host({"rollout", "--channel", "live", "--percent", "half"}),
         "--percent takes a number from 0 to 100, got 'half'", 2},
        {"a negative release share", Release("1.2.0", {"--rollout", "-1"}), "--rollout takes a number from 0 to 100", 2},
        {"a release over a partial rollout", Release("1.2.0"),
         "channel live still offers 1.1.0 to 20% of its installations, the others run 1.0.0: finish it (zelvo-publish "
         "rollout --channel live --percent 100) or take it back (zelvo-publish rollback --channel live) first",
         1},
        {"a promotion over it", Host({"promote", "--from", "beta", "--to", "live", "--rollout", "50"}),
         "channel live still offers 1.1.0", 1},
        {"a rollout on a channel without a release", Host({"rollout", "--channel", "canary", "--percent", "5"}),
         "channel canary has no published release", 1},
        {"a rollback of a first release", Host({"rollback", "--channel", "beta"}),
         "channel beta's release 2.0.0 names no previous release to go back to", 1},
    };
    // Taken after the table is built. The releases in the table have by then written only to the
    // client folder.
    const auto before = Snapshot(hostDir);
    for (const auto& c : cases) {
        EXPECT_THAT(Tool(c.args, c.exitCode).err, HasSubstr(c.says)) << c.what;
        EXPECT_EQ(Snapshot(hostDir), before) << c.what;
    }

    // The packages launchers would go back to are gone.
    fs::remove_all(hostDir / "packages/1.0.0");
    EXPECT_THAT(Tool(Host({"rollback", "--channel", "live"}), 1).err,
                HasSubstr("cannot roll channel live back to 1.0.0: its package "));
}

}  // namespace
}  // namespace zelvo::publish
