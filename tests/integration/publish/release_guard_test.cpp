// What keeps the release tool from locking users out or losing a release, through the built
// tool as a release engineer runs it: keys the users' launchers do not trust, versions that
// would move users back, two commands on one host, verify on any host, --json and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <thread>

#include "common/errors.h"
#include "common/sleeper.h"
#include "documents/document_signature.h"
#include "documents/signature_address.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "host_lock.h"
#include "publish_test_support.h"
#include "update/zelvo_hashing.h"
#include "version_order.h"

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
using zelvo::testing::WriteLauncherTrusting;

// Drives the built release tool against a host folder of its own per test and checks messages,
// exit codes and the files left on disk. SetUp makes a client tree, two key pairs and two
// launchers, one trusting vendor alone and one trusting vendor and next. Release and With assemble
// the command lines that Tool runs. Most tests first publish a release with a launcher, since the
// key check reads which keys are trusted from the launcher on the host. Version ordering and the
// host lock are also exercised directly, in the test's own process.
class ReleaseGuardTest : public zelvo::testing::ProfileTest {
protected:
    // The order matters: keygen must have written the .pub files before PublicText can read them
    // for the launchers. The host folder is only named here, not created, and the lock test relies
    // on that when it expects the folder to be gone again.
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        // 300000 bytes of one letter come to 300000 / 1048576 = 0.29 MiB and pack to almost
        // nothing, which is where the "0.3 MiB in, 0.0 MiB out" expected in the JSON test comes
        // from.
        WriteFile(source / "data.bin", std::string(300000, 'd'));
        hostDir = profile->Root() / "host";
        keys = profile->Root() / "keys";
        fs::create_directories(keys);
        for (const char* name : {"vendor", "next"}) Tool({"keygen", "--out", (keys / name).string()});
        vendorOnly = profile->Root() / "vendor-only/ZelvoChat_Setup";
        bothKeys = profile->Root() / "both-keys/ZelvoChat_Setup";
        WriteLauncherTrusting(vendorOnly, PublicText("vendor"));
        // Several trusted keys are passed as one text, joined by a semicolon.
        WriteLauncherTrusting(bothKeys, PublicText("vendor") + ";" + PublicText("next"));
    }

    std::string PublicText(const std::string& name) { return ParsePublicKey(ReadFile(keys / (name + ".pub"))).Text(); }
    // Refusals and verify name a key by this id, not by its full text, so expected messages are
    // built from it.
    std::string Id(const std::string& name) { return ParsePublicKey(PublicText(name)).Id(); }
    std::string Key(const std::string& name) { return (keys / (name + ".key")).string(); }

    // Leaves out --signing-key and --launcher on purpose: as it stands this is an unsigned release
    // that keeps the host's launcher, and each test adds what it needs through With.
    std::vector<std::string> Release(const std::string& version, const std::string& channel = "live") {
        return {"release", "--host-dir", hostDir.string(), "--channel", channel, "--version", version, "--source",
                source.string(), "--bin", "bin/zelvo-chat", "--endpoint", "dist.example"};
    }
    std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path source, hostDir, keys, vendorOnly, bothKeys;
};

TEST(VersionOrderTest, VersionsOrderByTheirDottedNumbers) {
    // Each pair is compared in both directions, so a comparison that is right one way only still
    // fails. By plain text "1.9" would come after "1.10", and "1.2.0-rc1" after the "1.2.0" it
    // precedes. The higher number of the last pair does not fit a 64-bit integer, so converting
    // the parts to machine integers would break there.
    const struct {
        const char* lower;
        const char* higher;
    } ordered[] = {
        {"1.9", "1.10"},          {"1.10", "1.10.1"},       {"1.2.0-rc1", "1.2.0"}, {"1.2.0-rc1", "1.2.0-rc2"},
        {"2.0-beta", "2.0"},      {"9.99.99", "10.0"},      {"1.0.0", "1.0.0.1"},   {"1.a", "1.b"},
        {"0099999999999999999999", "100000000000000000000000"},
    };
    for (const auto& c : ordered) {
        EXPECT_LT(CompareVersions(c.lower, c.higher), 0) << c.lower << " < " << c.higher;
        EXPECT_GT(CompareVersions(c.higher, c.lower), 0) << c.higher << " > " << c.lower;
    }
    // Missing parts count as zero and leading zeros do not count. Release depends on this
    // equality: 2.0 is refused below as the same version as 2.0.0.
    for (const auto& [a, b] : {std::pair{"1.2", "1.2.0"}, std::pair{"01.2", "1.02"}, std::pair{"3", "3.0.0.0"}})
        EXPECT_EQ(CompareVersions(a, b), 0) << a << " = " << b;
}

// Every refusal names what and why, exits with 1 (2 for a command line that cannot run) and
// leaves the host byte- and mode-identical.
TEST_F(ReleaseGuardTest, RefusalsNameTheReasonAndLeaveTheHostAsItWas) {
    // Two channels are set up for the cases: live at 2.0.0, and beta at 1.5.0 as the source of the
    // promotions. Beta may be lower than live because versions are compared within one channel.
    Tool(With(Release("2.0.0"), {"--launcher", vendorOnly.string(), "--signing-key", Key("vendor")}));
    Tool(With(Release("1.5.0", "beta"), {"--signing-key", Key("vendor")}));
    const std::string host = hostDir.string();
    // The text stops at "launcher/" so that the check does not depend on the path that follows it.
    const std::string notTrusted = "the signing key " + Id("next") + " is refused: the host's launcher launcher/";
    // Rows that leave out the last two fields expect exit code 1 and a free host. The row for a
    // host in use has to spell out the 1 only to reach holdLock.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> says;
        int exitCode = 1;
        bool holdLock = false;
    } cases[] = {
        {"release signed with a key users' launchers do not trust",
         With(Release("2.1.0"), {"--signing-key", Key("next")}), {notTrusted, "trusts key " + Id("vendor")}},
        {"promote signed with it",
         {"promote", "--host-dir", host, "--from", "beta", "--to", "canary", "--signing-key", Key("next")}, {notTrusted}},
        {"sign with it", {"sign", "--host-dir", host, "--signing-key", Key("next")}, {notTrusted}},
        // The launcher that trusts both keys reaches users only through a document their
        // launchers accept: signed with a key they trust.
        {"a launcher trusting both keys, signed with the new one",
         {"launcher", "--host-dir", host, "--launcher", bothKeys.string(), "--signing-key", Key("next")},
         {notTrusted, "first publish a launcher that trusts both keys"}},
        {"a lower version", With(Release("1.9.9"), {"--signing-key", Key("vendor")}),
         {"version 1.9.9 is lower than the current version 2.0.0 of channel live", "zelvo-publish rollback"}},
        {"the same version written otherwise", With(Release("2.0"), {"--signing-key", Key("vendor")}),
         {"version 2.0 is the same as the current version 2.0.0 of channel live", "rollback"}},
        {"promoting an older release",
         {"promote", "--host-dir", host, "--from", "beta", "--to", "live", "--signing-key", Key("vendor")},
         {"version 1.5.0 is lower than the current version 2.0.0 of channel live", "rollback"}},
        {"a host in use", With(Release("3.0.0"), {"--signing-key", Key("vendor"), "--lock-wait", "0"}),
         {"is in use by process " + std::to_string(::getpid()), "(test holder)", "one command per host at a time"}, 1,
         true},
        {"a command line that cannot run", {"release", "--host-dir", host, "--version", "3.0.0"}, {"--source is required"}, 2},
        {"an expiry without a key", With(Release("3.0.0"), {"--expires-in", "30d"}), {"--expires-in needs --signing-key"}, 2},
    };
    // One snapshot serves all cases. As no case may change the host, each starts from the same
    // state, and a change that slipped through would be reported for the later cases too.
    const auto before = Snapshot(hostDir);
    for (const auto& c : cases) {
        RecordingSleeper sleeper;
        std::optional<HostLock> holder;
        // The lock is held by this test process, which is why the refusal is expected to name
        // getpid(). The tool runs with --lock-wait 0 in that case and so gives up without waiting.
        if (c.holdLock) holder.emplace(hostDir, "test holder", std::chrono::milliseconds(0), sleeper, [](const std::string&) {});
        const ToolRun run = Tool(c.args, c.exitCode);
        for (const auto& text : c.says) EXPECT_THAT(run.err, HasSubstr(text)) << c.what;
        // The lock file lies in the host folder and was not there when the first snapshot was
        // taken, so the lock has to be released before the comparison.
        holder.reset();
        EXPECT_EQ(Snapshot(hostDir), before) << c.what;
    }
}

// The rotation the refusals point to: a launcher that trusts both keys, signed with the old
// one; then every document signed with the new one. The host verifies at each step.
TEST_F(ReleaseGuardTest, AKeyIsReplacedInTwoSteps) {
    Tool(With(Release("1.0.0"), {"--launcher", vendorOnly.string(), "--signing-key", Key("vendor")}));
    // Signed with vendor, the only key that the launcher published so far trusts. Once this
    // launcher is on the host, signing with next is accepted; without this step the next sign
    // command would be refused, as the test above shows.
    Tool({"launcher", "--host-dir", hostDir.string(), "--launcher", bothKeys.string(), "--signing-key", Key("vendor")});
    Tool({"verify", hostDir.string()});
    const auto signedNow = nlohmann::json::parse(
        Tool({"sign", "--host-dir", hostDir.string(), "--signing-key", Key("next"), "--json"}).out);
    EXPECT_EQ(signedNow["signingKey"], Id("next"));
    // One channel gives two signed documents: the bootstrap document and the manifest of live.
    EXPECT_EQ(signedNow["documents"].size(), 2u) << signedNow.dump();
    EXPECT_THAT(Tool({"verify", hostDir.string()}).out, HasSubstr("signed by key " + Id("next")));
    // No launcher is passed, so the one that trusts both keys stays on the host and the new key is
    // accepted for ordinary releases too.
    Tool(With(Release("1.1.0"), {"--signing-key", Key("next")}));
    EXPECT_THAT(Tool({"verify", hostDir.string()}).out, ::testing::Not(HasSubstr("FAIL")));
}

// A second command waits a bounded time for the first; a lock whose holder is gone is taken
// over; the lock leaves nothing behind.
TEST_F(ReleaseGuardTest, TheHostLockWaitsBoundedAndIsTakenOverFromAGoneHolder) {
    // Adds up the time the locks ask to sleep, so the length of the wait can be checked exactly.
    RecordingSleeper sleeper;
    std::vector<std::string> said;
    const auto say = [&](const std::string& line) { said.push_back(line); };
    // Neither the host folder nor the two levels below it exist yet, so the lock has to create
    // them all, and later remove them all.
    const fs::path nested = hostDir / "srv/zelvo";
    {
        HostLock first(nested, "release 1.0.0", std::chrono::milliseconds(0), sleeper, say);
        try {
            // Being in the same process does not let the second lock in. The constructor has to
            // throw once its 2500 ms are used up; the message gives whole seconds, rounded down to
            // 2.
            HostLock second(nested, "promote", std::chrono::milliseconds(2500), sleeper, say);
            ADD_FAILURE() << "took a lock that is held";
        } catch (const InvalidDataError& e) {
            EXPECT_THAT(e.what(), HasSubstr("(release 1.0.0)"));
            EXPECT_THAT(e.what(), HasSubstr("waited 2 s"));
        }
        // The first lock was free and added nothing, so the total is the second lock's limit, not
        // overrun by a last full sleep step.
        EXPECT_EQ(sleeper.Total(), std::chrono::milliseconds(2500));
        ASSERT_FALSE(said.empty());
        EXPECT_THAT(said.front(), HasSubstr("waiting for process " + std::to_string(::getpid())));
    }
    EXPECT_FALSE(fs::exists(hostDir)) << "the folders the lock made are removed again";

    // This time the folder exists before the lock is taken, so it must outlive the lock: is_empty
    // below throws if the folder is gone.
    fs::create_directories(hostDir);
    // A leftover lock file that no running command holds. Its mere presence must not block, so a
    // lock with no waiting time gets through, and its text is quoted in full so that people see
    // whose work was cut short.
    const std::string gone = "process 4194999 on elsewhere, started 2026-01-01T00:00:00.000Z (upload to s3:x)";
    WriteFile(hostDir / kLockFileName, gone);
    // Drops the lines about waiting, so that the takeover has to be the one line said.
    said.clear();
    { HostLock taken(hostDir, "release 1.0.0", std::chrono::milliseconds(0), sleeper, say); }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_THAT(said.front(), HasSubstr("took over the lock of " + hostDir.string() + " from " + gone));
    EXPECT_TRUE(fs::is_empty(hostDir));
}

// Releases started together on one host: each one ends published, or refused by name with
// nothing of it written; none is lost, and the host verifies.
TEST_F(ReleaseGuardTest, ReleasesStartedTogetherAreNeverLost) {
    Tool(With(Release("1.0.0"), {"--launcher", vendorOnly.string(), "--signing-key", Key("vendor")}));
    const struct {
        // The outcome depends on who gets the lock first. If 3.1.0 goes first, 3.0.0 and 2.9.0 are
        // refused as lower; in the order 2.9.0, 3.0.0, 3.1.0 all are published. Beta's 3.2.0
        // competes for the lock but not for the version.
        std::string version, channel;
    } runs[] = {{"3.0.0", "live"}, {"3.1.0", "live"}, {"3.2.0", "beta"}, {"2.9.0", "live"}};
    // Sized before the threads start: each writes only its own element and the vector never
    // reallocates, so no mutex is needed.
    std::vector<ToolRun> results(std::size(runs));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(runs); ++i)
        threads.emplace_back([&, i] {
            // Not Tool with an expected exit code, because which releases are refused is known
            // only afterwards.
            results[i] = RunPublishTool(With(Release(runs[i].version, runs[i].channel), {"--signing-key", Key("vendor")}));
        });
    for (auto& t : threads) t.join();

    std::string highestLive = "1.0.0";
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        const auto& [version, channel] = runs[i];
        SCOPED_TRACE(version + " on " + channel + ": " + results[i].Both());
        if (results[i].exitCode == 0) {
            EXPECT_THAT(results[i].out, HasSubstr("published " + version + " on channel " + channel));
            EXPECT_TRUE(fs::exists(hostDir / "packages" / version));
            // Only live counts here; 3.2.0 on beta is higher but must not be expected in live's
            // manifest.
            if (channel == "live" && CompareVersions(version, highestLive) > 0) highestLive = version;
        } else {
            EXPECT_EQ(results[i].exitCode, 1);
            EXPECT_THAT(results[i].err, ::testing::AnyOf(HasSubstr("is lower than the current version"),
                                                         HasSubstr("is in use by")));
            // A refused release must not leave a package folder either, as a version that already
            // has packages cannot be released again.
            EXPECT_FALSE(fs::exists(hostDir / "packages" / version));
        }
    }
    EXPECT_EQ(results[1].exitCode, 0) << "the highest live version is never refused";
    EXPECT_EQ(results[2].exitCode, 0) << "nothing refuses the beta release";
    // The version is matched with its quotes, so that it cannot match inside a longer one.
    EXPECT_THAT(ReadFile(hostDir / "releases/live/manifest.json"), HasSubstr("\"" + highestLive + "\""));
    EXPECT_EQ(highestLive, "3.1.0");
    Tool({"verify", hostDir.string()});
    EXPECT_FALSE(fs::exists(hostDir / kLockFileName));
}

// On an unsigned host verify checks every package, the launcher and the download link, and
// says which checks it could not make; --json gives the same findings to CI.
TEST_F(ReleaseGuardTest, VerifyChecksWhatItCanOnAnUnsignedHost) {
    const fs::path keyless = profile->Root() / "keyless/ZelvoChat_Setup";
    WriteLauncherTrusting(keyless, "");
    // Published without a signing key and with a launcher that has none, so verify skips the
    // signatures instead of failing on them.
    Tool(With(Release("1.0.0"), {"--launcher", keyless.string()}));
    const std::string report = Tool({"verify", hostDir.string()}).out;
    for (const std::string& line :
         {"skip signatures: the host is unsigned and the host's launcher was built without signing keys",
          "ok   releases/live/by-hash/", "ok   packages/1.0.0/core.7z (", "ok   launcher/ZelvoChat_Setup (",
          "ok   launcher/"})
        EXPECT_THAT(report, HasSubstr(line)) << report;

    // The users' download link replaced by another program.
    WriteFile(hostDir / "launcher/ZelvoChat_Setup", "another program");
    const ToolRun failed = Tool({"verify", hostDir.string(), "--json"}, 1);
    const auto result = nlohmann::json::parse(failed.out);
    EXPECT_EQ(result["ok"], false);
    // Only the download link was overwritten. The copy of the launcher under its hash is untouched
    // and still passes.
    EXPECT_EQ(result["failures"], 1);
    std::map<std::string, int> statuses;
    for (const auto& finding : result["findings"]) {
        ++statuses[finding["status"].get<std::string>()];
        if (finding["status"] == "fail")
            EXPECT_THAT(finding["text"].get<std::string>(),
                        HasSubstr("launcher/ZelvoChat_Setup (15 bytes): sha256 " + Sha256Hex("another program") +
                                  " is not the launcher the bootstrap document names"));
    }
    // The link moves from ok to fail. The three that stay ok are the manifest by its hash, the
    // package and the launcher by its hash; the skip is for the signatures.
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"fail", 1}, {"ok", 3}, {"skip", 1}}));
    EXPECT_THAT(failed.err, HasSubstr("FAIL launcher/ZelvoChat_Setup"));
}

// --json prints one object on standard output (the lines people read go to standard error),
// for a result and for a refusal alike; packing shows bytes in and out per package.
TEST_F(ReleaseGuardTest, JsonTellsCiWhatWasWrittenOrWhyNot) {
    const ToolRun run = Tool(With(Release("1.0.0"), {"--launcher", vendorOnly.string(), "--json"}));
    // Parsing the whole of standard output also proves that nothing but the object was printed
    // there.
    const auto result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["command"], "release");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["version"], "1.0.0");
    EXPECT_EQ(result["endpoint"], "dist.example");
    ASSERT_EQ(result["packages"].size(), 1u);
    const auto& core = result["packages"][0];
    EXPECT_EQ(core["address"], "packages/1.0.0/core.7z");
    // Hash and size are taken again from the file on the host, so the reported values must
    // describe what was really written.
    EXPECT_EQ(core["sha256"], ZelvoHashing::ComputeSha256Async(hostDir / "packages/1.0.0/core.7z"));
    EXPECT_EQ(core["size"], fs::file_size(hostDir / "packages/1.0.0/core.7z"));
    const std::string launcherHash = ZelvoHashing::ComputeSha256Async(vendorOnly);
    EXPECT_EQ(result["launcher"]["address"], "launcher/" + launcherHash + "/ZelvoChat_Setup");
    EXPECT_EQ(result["launcher"]["sha256"], launcherHash);
    // The bootstrap document is written last, after everything it leads to. On this unsigned host
    // no signature file follows it.
    EXPECT_EQ(result["written"].back(), "manifest.json");
    EXPECT_THAT(run.err, ::testing::ContainsRegex("core.7z: 0.3 MiB in, 0.0 MiB out \\([0-9]+%\\), [0-9.]+ s, "));

    // One refusal by the host's state and one by the command line: --json has to hold even when
    // the arguments are incomplete, and the object repeats the exit code of the process.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string error;
    } refused[] = {
        {With(Release("0.9"), {"--json"}), 1, "version 0.9 is lower than the current version 1.0.0"},
        {{"promote", "--host-dir", hostDir.string(), "--from", "live", "--json"}, 2, "--to is required"},
    };
    for (const auto& c : refused) {
        const ToolRun r = Tool(c.args, c.exitCode);
        const auto error = nlohmann::json::parse(r.out);
        EXPECT_EQ(error["ok"], false);
        EXPECT_EQ(error["exitCode"], c.exitCode);
        EXPECT_THAT(error["error"].get<std::string>(), HasSubstr(c.error));
    }
}

}  // namespace
}  // namespace zelvo::publish
