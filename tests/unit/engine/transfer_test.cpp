// Package and launcher transfers against a scripted host: paced reports, retries with their
// pauses and lines, bodies that break off, and cancellation, all in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "common/file_copy.h"
#include "engine_test_support.h"
#include "fixtures/scripted_fetcher.h"
#include "fixtures/temp_profile.h"
#include "update/steps/package_download.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

constexpr const char* kUrl = "https://dist.test/live/1.0.0/pkg.7z";

std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

class TransferTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        Use(ProgressPace{8192, 1h});  // pacing by bytes alone: the same reports on any machine
    }
    void TearDown() override {
        ctx->Runner().Drain();  // no report may outlive the recorder
        ProfileTest::TearDown();
    }
    void Use(ProgressPace pace, std::shared_ptr<Sleeper> pauses = nullptr) {
        ContextOptions options = Options();
        options.downloadFetcher = host;
        options.progressPace = pace;
        if (pauses) options.sleeper = std::move(pauses);
        UseContext(options);
    }
    std::vector<DownloadProgressArgs> Stream(const std::string& url, std::string* body) {
        std::vector<DownloadProgressArgs> reports;
        std::ostringstream target;
        DownloadStreamWithProgressAsync(*ctx, url, target, [&](const DownloadProgressArgs& a) { reports.push_back(a); });
        *body = target.str();
        return reports;
    }
    PackagePlan Pkg() const { return PackagePlan{"pkg.7z", profile->InstallRoot() / ".bundles/pkg.7z", kUrl, "", {}}; }
    DownloadProgressWithNameArgs Report(std::int64_t received, std::int64_t total) const {
        return {std::string("pkg.7z"), received, total, false};
    }

    std::shared_ptr<ScriptedFetcher> host = std::make_shared<ScriptedFetcher>();
    LogCapture log;
    StatusRecorder status;
};

// The first piece, one report per pace, always the last byte, then the end of the body.
TEST_F(TransferTest, ReportsArePacedAndEndWithTheLastByteAndTheEndOfBody) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::vector<DownloadProgressArgs> reports;
    } cases[] = {
        {"paced", {Bytes(30000)}, {{4096, 30000}, {12288, 30000}, {20480, 30000}, {28672, 30000}, {30000, 30000}, {30000, 30000}}},
        {"last piece due by pace", {Bytes(12288)}, {{4096, 12288}, {12288, 12288}, {12288, 12288}}},
        {"one short piece", {Bytes(100)}, {{100, 100}, {100, 100}}},
        {"empty", {""}, {{0, 0}}},
        {"no length", {Bytes(5000), 200, false}, {{4096, -1}, {5000, -1}, {5000, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->Serve(kUrl, {c.reply});
        std::string body;
        EXPECT_EQ(Stream(kUrl, &body), c.reports);
        EXPECT_EQ(body, c.reply.body);
    }
}

TEST_F(TransferTest, ErrorStatusFailsBeforeAnythingIsWritten) {
    std::ostringstream target;
    int reports = 0;
    EXPECT_THROW(DownloadStreamWithProgressAsync(*ctx, "https://dist.test/missing", target,
                                                 [&](const DownloadProgressArgs&) { ++reports; }),
                 HttpError);
    EXPECT_EQ(target.str(), "");
    EXPECT_EQ(reports, 0);
}

// /dev/full fails every write with ENOSPC, as a full disk does.
TEST_F(TransferTest, WriteFailuresCarryTheSystemsReasonAndTheFile) {
    host->Serve(kUrl, {ScriptedReply{Bytes(30000)}});
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full) << "no /dev/full";
    try {
        DownloadStreamWithProgressAsync(*ctx, kUrl, full, [](const DownloadProgressArgs&) {});
        ADD_FAILURE() << "the download was written";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Cannot write the download of ") + kUrl + ": No space left on device");
    }

    const fs::path source = profile->Root() / "source.bin";
    WriteFile(source, Bytes(200000));
    const struct {
        fs::path from, to;
        std::string error;
    } copies[] = {
        {source, "/dev/full", "No space left on device: /dev/full"},
        {profile->Root() / "missing.bin", profile->Root() / "copy.bin",
         "No such file or directory: " + (profile->Root() / "missing.bin").string()},
        {source, profile->Root() / "no-folder/copy.bin",
         "No such file or directory: " + (profile->Root() / "no-folder/copy.bin").string()},
    };
    for (const auto& c : copies) {
        try {
            CopyFileContent(c.from, c.to);
            ADD_FAILURE() << "copied to " << c.to;
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    CopyFileContent(source, profile->Root() / "copy.bin");
    EXPECT_EQ(ReadFile(profile->Root() / "copy.bin"), Bytes(200000));
}

TEST_F(TransferTest, APackageIsTriedThreeTimesFiveSecondsApartThenItsErrorRethrown) {
    host->Serve(kUrl, {ScriptedReply{"", 404}, ScriptedReply{Bytes(9000), 200, true, 5000}, ScriptedReply{"", 503}});
    WriteFile(Pkg().file, "part of an earlier attempt");
    std::string failure;
    try {
        DownloadPackage(*ctx, Pkg(), status.Handler().downloadAction());
        FAIL() << "no failure";
    } catch (const HttpError& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, std::string("GET ") + kUrl + " failed with status 503");
    EXPECT_EQ(host->RequestsOf(kUrl), 3u);
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(5000ms, 5000ms));

    const auto warnings = log.At(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[0], StartsWith("Trying 1 failed, zelvo::HttpError: GET "));
    EXPECT_THAT(warnings[0], HasSubstr("status 404"));
    EXPECT_THAT(warnings[1], HasSubstr("broke off after 5000 bytes"));
    EXPECT_THAT(warnings[1], EndsWith(", retry..."));
    const auto errors = log.At(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Downloading pkg.7z totally failed, zelvo::HttpError: " + failure));
    EXPECT_THAT(errors[0], EndsWith(", throw"));

    // Each failed attempt but the last resets the row; the broken one reported what it had
    // received first (through the relay, so not necessarily before its reset arrives).
    EXPECT_THAT(status.Downloads(ctx->Runner()),
                UnorderedElementsAre(Report(0, 0), Report(4096, 9000), Report(0, 0)));
    EXPECT_FALSE(fs::exists(Pkg().file));  // a failed download leaves no file, not even an older one
}

TEST_F(TransferTest, APackageThatArrivesOnTheSecondAttemptReplacesAnyEarlierFile) {
    host->Serve(kUrl, {ScriptedReply{Bytes(9000), 200, true, 100}, ScriptedReply{Bytes(6000)}});
    WriteFile(Pkg().file, "a stale, complete and much longer file from an earlier run" + Bytes(9000));

    DownloadPackage(*ctx, Pkg(), status.Handler().downloadAction());

    EXPECT_EQ(ReadFile(Pkg().file), Bytes(6000));
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(5000ms));
    EXPECT_EQ(log.At(spdlog::level::warn).size(), 1u);
    EXPECT_THAT(log.At(spdlog::level::err), IsEmpty());
    EXPECT_THAT(status.Downloads(ctx->Runner()),
                ElementsAre(Report(0, 0), Report(4096, 6000), Report(6000, 6000), Report(6000, 6000)));
}

TEST_F(TransferTest, TheLauncherIsFetchedOnceAndItsFailureSurfacesAtOnce) {
    const std::string url = "https://dist.test/launcher.bin";
    const fs::path file = ctx->folders.LauncherPackage();
    WriteFile(file, Bytes(5000));
    host->Serve(url, {ScriptedReply{"", 500}, ScriptedReply{Bytes(100)}});

    EXPECT_THROW(DownloadLauncherPackage(*ctx, url, status.Handler().downloadAction()), HttpError);
    EXPECT_EQ(host->RequestsOf(url), 1u);
    EXPECT_THAT(sleeper->Pauses(), IsEmpty());
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_FALSE(fs::exists(file));

    DownloadLauncherPackage(*ctx, url, status.Handler().downloadAction());
    EXPECT_EQ(ReadFile(file), Bytes(100));
    const DownloadProgressWithNameArgs done{std::string("Launcher"), 100, 100, false};
    EXPECT_THAT(status.DownloadsOf(ctx->Runner(), "Launcher"), ElementsAre(done, done));
}

// A cancelled run stops the transfer at its next piece: no retry, no pause, no file.
TEST_F(TransferTest, CancellationStopsATransferWithoutRetry) {
    host->Serve(kUrl, {ScriptedReply{Bytes(100000), 200, true, std::nullopt, 4096}});
    host->beforePiece = [&](const std::string&, std::size_t delivered) {
        if (delivered == 8192) ctx->Cancel();
    };

    EXPECT_THROW(DownloadPackage(*ctx, Pkg(), status.Handler().downloadAction()), RunCancelled);

    EXPECT_EQ(host->RequestsOf(kUrl), 1u);
    EXPECT_THAT(sleeper->Pauses(), IsEmpty());
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_FALSE(fs::exists(Pkg().file));
}

}  // namespace
}  // namespace zelvo::testing
