// Whole runs of the controller against a scripted host, in-process: the requests and events of
// a full update, and a run cancelled at each of its step boundaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/json_mapping.h"
#include "documents/signature_address.h"
#include "engine_test_support.h"
#include "fixtures/scripted_fetcher.h"
#include "fixtures/temp_profile.h"
#include "fixtures/network_namespace.h"
#include "update/steps/installation_record.h"
#include "update/update_controller.h"
#include "update/zelvo_hashing.h"
#include "update/installed_record.h"
#include "update/installation_id.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kHost = "dist.test";

class RunTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // A chat client running elsewhere on the machine must not count as ours.
        if (!EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own";
        WriteFile(profile->Home() / "Downloads/ZelvoChat_Setup", "setup program");
        UseContext(HostOptions());

        // A copied client and a version file made by a hook.
        release.Version = "1.1.0";
        release.Packages = RecordList<UpdatePackage>{UpdatePackage{
            std::string("client.bin"), std::string("@/zelvo-chat-stub"), Sha256(client), std::string("cp")}};
        release.PostInstallHooks = RecordList<PostInstallHook>{
            PostInstallHook{std::string("v"), std::string("emit"), std::string("#version"), {}, std::string("@/version.txt"), false}};
        release.ExecOs = ExecOs{{}, ExecTarget{"1.1.0/zelvo-chat-stub", RecordList<std::string>{}}, {}};
        host->Serve(Url("/manifest.json"), json::WriteGlobalConfig(TestConfig(kHost)));
        host->Serve(Url("/live/manifest.json"), json::WriteUpdateManifest(release));
        host->Serve(Url("/live/1.1.0/client.bin"), client);
    }
    void TearDown() override {
        if (ctx) ctx->Runner().Drain();
        ProfileTest::TearDown();
    }
    ContextOptions HostOptions() const {
        ContextOptions options = Options();
        options.documentFetcher = host;
        options.downloadFetcher = host;
        options.bootstrapHost = kHost;
        options.ownFile = profile->Home() / "Downloads/ZelvoChat_Setup";
        options.progressPace = ProgressPace{64 * 1024, 1h};
        return options;
    }
    static std::string Url(const std::string& path) { return std::string("https://") + kHost + path; }
    std::string Sha256(const std::string& content) const {
        const fs::path file = profile->Root() / "hash-me";
        WriteFile(file, content);
        return ZelvoHashing::ComputeSha256Async(file);
    }
    RunOutcome DecideAndRun(StatusRecorder& observer) {
        UpdateController controller(*ctx);
        RunOutcome outcome = controller.Run(controller.Decide(InstalledRecord::Read(ctx->folders)), observer.Handler());
        ctx->Runner().Drain();
        return outcome;
    }

    std::shared_ptr<ScriptedFetcher> host = std::make_shared<ScriptedFetcher>();
    const std::string client = std::string(200000, 'c');
    UpdateManifest release;
    LogCapture log;
};

TEST_F(RunTest, AFullUpdateFetchesEachThingOnceAndReportsItsFirstAndLastBytes) {
    StatusRecorder observer;
    const RunOutcome outcome = DecideAndRun(observer);

    ASSERT_EQ(outcome.kind, RunOutcome::Kind::StartClient) << outcome.failure;
    const fs::path version = profile->InstallRoot() / "1.1.0";
    EXPECT_EQ(outcome.startInfo.file, version / "zelvo-chat-stub");
    EXPECT_EQ(ReadFile(version / "zelvo-chat-stub"), client);
    EXPECT_EQ(ReadFile(version / "version.txt"), "1.1.0");
    EXPECT_EQ(ReadManifestAsync(ctx->folders), release);
    // A first start also asks beside the bootstrap document where the release tool would have
    // put the manifest; this host has it elsewhere.
    EXPECT_THAT(host->Requests(), ElementsAre(Url("/manifest.json"), Url("/releases/live/manifest.json"),
                                              Url("/live/manifest.json"), Url("/live/1.1.0/client.bin")));
    EXPECT_THAT(observer.Events(), ElementsAre("step Download", "step Verify", "step Install", "step PostInstall",
                                               "generic create-shortcut begin", "generic create-shortcut end",
                                               "step Complete"));
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(1s, 2s, 4s, 1s));

    // 200000 bytes paced every 64 KiB: the first piece, two paced ones, the last byte, the end.
    const auto reports = observer.DownloadsOf(ctx->Runner(), "client.bin");
    std::vector<std::int64_t> received;
    for (const auto& r : reports) {
        EXPECT_EQ(r.TotalBytes, 200000);
        received.push_back(r.BytesReceived);
    }
    EXPECT_THAT(received, ElementsAre(4096, 69632, 135168, 200000, 200000));
}

// What support reads in the log of an update: the two versions, each package with how its
// download went (here broken off once and resumed), and the phase times.
TEST_F(RunTest, AFullUpdateLogsTheVersionsEachDownloadAndThePhaseTimes) {
    UpdateManifest installed = release;
    installed.Version = "1.0.0";
    WriteCurrentManifest(ctx->folders, installed);
    host->Serve(Url("/live/1.1.0/client.bin"),
                {ScriptedReply{client, 200, true, 100000}.WithEtag("\"c1\""), ScriptedReply{client}.WithEtag("\"c1\"")});
    StatusRecorder observer;
    ASSERT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::StartClient);

    const auto info = log.At(spdlog::level::info);
    EXPECT_THAT(info, Contains("updating to version 1.1.0, installed: 1.0.0"));
    EXPECT_THAT(info, Contains(MatchesRegex("downloaded client\\.bin from https://dist\\.test/live/1\\.1\\.0/client\\.bin: "
                                            "200000 bytes, status 206, [0-9]+ ms, resumed 100000 bytes, 1 retries")));
    EXPECT_THAT(info, Contains(MatchesRegex("phase times: download [0-9]+ ms, verify [0-9]+ ms, unpack [0-9]+ ms, "
                                            "hooks [0-9]+ ms, removal [0-9]+ ms, integration [0-9]+ ms")));
    EXPECT_THAT(log.At(spdlog::level::warn),
                ElementsAre(StartsWith("Trying 1 failed, zelvo::HttpError: GET https://dist.test/live/1.1.0/client.bin "
                                       "failed: the transfer broke off after 100000 bytes")));
    EXPECT_THAT(host->RangesOf(Url("/live/1.1.0/client.bin")), ElementsAre("", "bytes=100000-"));
}

// The installed record names the channel's version but its folder is gone (a run cut short
// after the old folder was removed, before the record named the new release): the next start
// installs the release again instead of failing to start a missing client.
TEST_F(RunTest, ARecordedReleaseWhoseFolderIsGoneIsInstalledAgain) {
    StatusRecorder observer;
    ASSERT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::StartClient);
    const fs::path version = profile->InstallRoot() / "1.1.0";
    fs::remove_all(version);

    UpdateController controller(*ctx);
    const RunInputs inputs = controller.Decide(InstalledRecord::Read(ctx->folders));
    ASSERT_EQ(inputs.decision, LaunchDecision::FullUpdate);
    EXPECT_TRUE(log.Has("The start target " + (version / "zelvo-chat-stub").string() +
                        " of the installed release 1.1.0 is missing, update is required"));
    const RunOutcome outcome = controller.Run(inputs, observer.Handler());
    ctx->Runner().Drain();
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::StartClient) << outcome.failure;
    EXPECT_EQ(ReadFile(version / "zelvo-chat-stub"), client);
    EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, LaunchDecision::StartClient);
}

// The window closed while a step ran: the run stops at the next step boundary (a transfer at
// its next piece; a step already under way, such as the hooks, finishes), logs no failure and
// records nothing as installed.
TEST_F(RunTest, ACancelledRunStopsAtTheNextBoundaryAndRecordsNothing) {
    struct Case {
        std::string cancelOn;                  // the event during which the window closes
        std::vector<std::string> events;       // every event the run sent
    } cases[] = {
        {"step Download", {"step Download"}},
        {"step Verify", {"step Download", "step Verify"}},
        {"step Install", {"step Download", "step Verify", "step Install"}},
        {"step PostInstall", {"step Download", "step Verify", "step Install", "step PostInstall"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelOn);
        fs::remove_all(profile->InstallRoot());
        ProfileTest::UseContext([&] {
            ContextOptions options = Options();
            options.documentFetcher = host;
            options.downloadFetcher = host;
            options.bootstrapHost = kHost;
            return options;
        }());
        struct Cancelling : StatusRecorder {
            const UpdateContext* run = nullptr;
            std::string on;
            void OnStep(UpdateStepKind kind) override {
                StatusRecorder::OnStep(kind);
                if (std::string("step ") + ToString(kind) == on) run->Cancel();
            }
        } cancelling;
        cancelling.run = ctx.get();
        cancelling.on = c.cancelOn;
        LogCapture lines;

        const RunOutcome outcome = DecideAndRun(cancelling);

        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Cancelled);
        EXPECT_EQ(cancelling.Events(), c.events);
        EXPECT_TRUE(lines.Has("update cancelled, the window was closed"));
        EXPECT_THAT(lines.At(spdlog::level::err), IsEmpty());
        EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);
    }
}

// A publish during the run replaced its release and removed its packages: the package's 404
// makes the run read the manifest once more, and the release served now is installed in the
// same run. The same release again fails with the 404.
TEST_F(RunTest, APackageThatAnswers404MakesTheRunReadTheManifestOnceMore) {
    struct Case {
        const char* name;
        std::string servedAfter;  // the version of the manifest the host serves once the run began
        RunOutcome::Kind outcome;
        bool byHash = false;  // the bootstrap document names the manifest by its hash
    } cases[] = {{"a newer release", "1.2.0", RunOutcome::Kind::StartClient},
                 {"the same release", "1.1.0", RunOutcome::Kind::Failed},
                 {"a newer release named by its hash", "1.2.0", RunOutcome::Kind::StartClient, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile->InstallRoot());
        host = std::make_shared<ScriptedFetcher>();
        UseContext(HostOptions());
        UpdateManifest newer = release;
        newer.Version = c.servedAfter;
        newer.ExecOs = ExecOs{{}, ExecTarget{c.servedAfter + "/zelvo-chat-stub", RecordList<std::string>{}}, {}};
        const std::string before = json::WriteUpdateManifest(release), after = json::WriteUpdateManifest(newer);
        if (c.byHash) {
            // Each bootstrap document names its manifest at an address of its own.
            const auto naming = [&](const std::string& manifest) {
                GlobalConfig cfg = TestConfig(kHost);
                cfg.ManifestByHash = "live/by-hash/{hash}.json";
                cfg.Snapshots = RecordList<ChannelSnapshot>{ChannelSnapshot{"live", Sha256Hex(manifest)}};
                host->Serve(Url("/live/by-hash/" + Sha256Hex(manifest) + ".json"), manifest);
                return ScriptedReply{json::WriteGlobalConfig(cfg)};
            };
            host->Serve(Url("/manifest.json"), {naming(before), naming(after)});
        } else {
            host->Serve(Url("/manifest.json"), json::WriteGlobalConfig(TestConfig(kHost)));
            host->Serve(Url("/live/manifest.json"), {ScriptedReply{before}, ScriptedReply{after}});
        }
        host->Serve(Url("/live/1.2.0/client.bin"), client);  // 1.1.0's package answers 404

        StatusRecorder observer;
        const RunOutcome outcome = DecideAndRun(observer);

        EXPECT_EQ(outcome.kind, c.outcome) << outcome.failure;
        if (!c.byHash) EXPECT_EQ(host->RequestsOf(Url("/live/manifest.json")), 2u);
        if (c.outcome == RunOutcome::Kind::StartClient) {
            EXPECT_EQ(outcome.startInfo.file, profile->InstallRoot() / "1.2.0" / "zelvo-chat-stub");
            EXPECT_EQ(ReadManifestAsync(ctx->folders), newer);
            EXPECT_TRUE(log.Has("the host now serves 1.2.0, installing it"));
        } else {
            EXPECT_THAT(outcome.failure, ::testing::HasSubstr("404"));
            EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);
        }
    }
}

// Too little room for the release: the run fails before the package's first byte is written,
// naming what it needs, what is free and where, and leaves neither a package, a partial
// download nor a version folder. The client copied in needs its 200000 bytes twice: the
// package and the file in the version folder.
TEST_F(RunTest, ARunShortOfSpaceNamesTheSpaceAndLeavesNothingHalfWritten) {
    struct Case {
        std::uint64_t free;
        std::string failure;  // empty: the run succeeds
    } cases[] = {
        {399'999, "Not enough free space in " + profile->InstallRoot().string() +
                      " to install 1.1.0: it needs at least 0.4 MiB (0.2 MiB of packages to download, 0.2 MiB "
                      "unpacked), but 0.4 MiB are free. Free 0.1 MiB or more and start again"},
        {100'000, "it needs at least 0.4 MiB (0.2 MiB of packages to download, 0.2 MiB unpacked), but 0.1 MiB are free"},
        {400'000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        fs::remove_all(profile->InstallRoot());
        ContextOptions options = HostOptions();
        std::vector<fs::path> asked;
        options.freeSpace = [&](const fs::path& at) {
            asked.push_back(at);
            return c.free;
        };
        UseContext(options);
        const std::size_t asks = host->RequestsOf(Url("/live/1.1.0/client.bin"));
        StatusRecorder observer;
        const RunOutcome outcome = DecideAndRun(observer);
        EXPECT_THAT(asked, Contains(profile->InstallRoot()));
        if (c.failure.empty()) {
            EXPECT_EQ(outcome.kind, RunOutcome::Kind::StartClient) << outcome.failure;
            continue;
        }
        ASSERT_EQ(outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_THAT(outcome.failure, StartsWith("zelvo::InsufficientSpaceError: Not enough free space in "));
        EXPECT_THAT(outcome.failure, ::testing::HasSubstr(c.failure));
        EXPECT_EQ(host->RequestsOf(Url("/live/1.1.0/client.bin")), asks + 1) << "no retry: there is no more room the second time";
        EXPECT_THAT(FilesUnder(profile->InstallRoot() / ".bundles"), IsEmpty());
        EXPECT_FALSE(fs::exists(profile->InstallRoot() / "1.1.0"));
    }
}

// The id that places an installation in a rollout is made by its first install and stays
// through an update cut short and the update that completes it.
TEST_F(RunTest, TheInstallationIdSurvivesAnInterruptedAndACompletedUpdate) {
    release.Rollout = ReleaseRollout{100.0, std::string("salt of 1.1.0"), std::nullopt};
    host->Serve(Url("/live/manifest.json"), json::WriteUpdateManifest(release));
    StatusRecorder first;
    ASSERT_EQ(DecideAndRun(first).kind, RunOutcome::Kind::StartClient);
    const fs::path idFile = InstallationIdFile(ctx->folders);
    const std::string id = ReadFile(idFile);

    UpdateManifest next = release;
    next.Version = "1.2.0";
    const std::string newClient = std::string(200000, 'd');
    (*next.Packages)[0]->Hash = Sha256(newClient);
    next.ExecOs = ExecOs{{}, ExecTarget{"1.2.0/zelvo-chat-stub", RecordList<std::string>{}}, {}};
    next.Rollout = ReleaseRollout{100.0, std::string("salt of 1.2.0"),
                                  PreviousRelease{release.Version, release.Packages, release.PostInstallHooks, release.ExecOs}};
    host->Serve(Url("/live/manifest.json"), json::WriteUpdateManifest(next));
    host->Serve(Url("/live/1.2.0/client.bin"), newClient);
    // The window closes halfway through the download.
    host->beforePiece = [this](const std::string& url, std::size_t delivered) {
        if (url == Url("/live/1.2.0/client.bin") && delivered > 0) ctx->Cancel();
    };
    StatusRecorder interrupted;
    ASSERT_EQ(DecideAndRun(interrupted).kind, RunOutcome::Kind::Cancelled);
    EXPECT_EQ(ReadManifestAsync(ctx->folders)->Version, "1.1.0");
    EXPECT_EQ(ReadFile(idFile), id);

    host->beforePiece = nullptr;
    UseContext([&] {
        ContextOptions options = Options();
        options.documentFetcher = host;
        options.downloadFetcher = host;
        options.bootstrapHost = kHost;
        return options;
    }());
    StatusRecorder completed;
    ASSERT_EQ(DecideAndRun(completed).kind, RunOutcome::Kind::StartClient);
    EXPECT_EQ(ReadManifestAsync(ctx->folders)->Version, "1.2.0");
    EXPECT_FALSE(ReadManifestAsync(ctx->folders)->Rollout) << "the record holds the release, not the channel's rollout";
    EXPECT_FALSE(fs::exists(profile->InstallRoot() / "1.1.0"));
    EXPECT_EQ(ReadFile(idFile), id);
}

}  // namespace
}  // namespace zelvo::testing
