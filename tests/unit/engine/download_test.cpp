// The transfer layer against a real TLS host: report sequences, retries, the launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "engine_test_support.h"
#include "fixtures/fault_server.h"
#include "fixtures/nginx_server.h"
#include "fixtures/temp_profile.h"
#include "update/download_manager.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Reports are collected without a lock and read straight after the call, so the download must have
// made its last callback by the time it returns. When it throws, `*body` keeps its old value.
std::vector<DownloadProgressArgs> Stream(const DownloadManager& manager, const std::string& url, std::string* body) {
    std::vector<DownloadProgressArgs> reports;
    std::ostringstream target;
    manager.DownloadStreamWithProgressAsync(url, target, [&](const DownloadProgressArgs& a) { reports.push_back(a); });
    *body = target.str();
    return reports;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The letters a to w repeat every 23 bytes. Since 4096 = 178 * 23 + 2, each 4096-byte piece starts
// at a different letter, so a piece that is lost, doubled or swapped shows up when contents are
// compared.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

class DownloadTest : public ProfileTest {
protected:
    // The server must be up before the context is made, because the context's clients are told to
    // trust the CA file that this server provides.
    void SetUp() override {
        ProfileTest::SetUp();
        server = std::make_unique<NginxServer>();
        UseContext(Trusting(Options(), server->CaFile().string()));
        manifest.Version = "1.0.0";
    }
    void TearDown() override {
        ctx->Runner().Drain();  // no report may outlive the recorder
        server.reset();
        ProfileTest::TearDown();
    }
    fs::path Served(const std::string& name) const { return server->Root() / "live/1.0.0" / name; }
    // Built anew on each call from the current `ctx`, so a test that calls UseContext gets the new
    // context from its next Manager().
    DownloadManager Manager() const { return DownloadManager(*ctx, TestConfig(server->Host()), manifest); }

    std::unique_ptr<NginxServer> server;
    UpdateManifest manifest;
    // SetUp puts no such file on the server, so requests for it get a 404 until a test writes
    // Served("pkg.7z").
    UpdatePackage pkg{std::string("pkg.7z"), std::nullopt, std::nullopt, std::nullopt};
    LogCapture log;
    StatusRecorder status;
};

TEST_F(DownloadTest, StreamReportsEachWrittenPieceThenTheEndOfBody) {
    WriteFile(server->Root() / "ten-thousand.bin", Bytes(10000));
    WriteFile(server->Root() / "empty.bin", "");
    std::string body;

    // 10000 bytes are written as 4096 + 4096 + 1808. Each write reports the running sum, and the
    // end of the body reports the final sum once more, which is why the last two are equal.
    EXPECT_THAT(Stream(Manager(), server->Url("/ten-thousand.bin"), &body),
                ElementsAre(DownloadProgressArgs{4096, 10000}, DownloadProgressArgs{8192, 10000},
                            DownloadProgressArgs{10000, 10000}, DownloadProgressArgs{10000, 10000}));
    EXPECT_EQ(body, Bytes(10000));

    // With nothing to write, only the report for the end of the body is left. The total is 0 and
    // not -1, because the length is known.
    EXPECT_THAT(Stream(Manager(), server->Url("/empty.bin"), &body), ElementsAre(DownloadProgressArgs{0, 0}));
    EXPECT_EQ(body, "");
}

TEST_F(DownloadTest, StreamWithoutContentLengthReportsMinusOneThroughout) {
    // A chunked reply carries no Content-Length, so the total stays -1 even in the closing report,
    // when the size is known. The pieces are 4096 + 904 bytes.
    FaultServer chunked(FaultReply{FaultReply::Kind::Chunked, Bytes(5000)});
    std::string body;
    EXPECT_THAT(Stream(Manager(), chunked.Url("/x"), &body),
                ElementsAre(DownloadProgressArgs{4096, -1}, DownloadProgressArgs{5000, -1},
                            DownloadProgressArgs{5000, -1}));
    EXPECT_EQ(body, Bytes(5000));
}

TEST_F(DownloadTest, StreamFailsOnAnErrorStatusBeforeWritingAnything) {
    std::string body = "untouched";
    std::ostringstream target;
    int reports = 0;
    // The status has to be checked before the body is passed on; otherwise the text of an error
    // page would end up in the caller's stream.
    EXPECT_THROW(Manager().DownloadStreamWithProgressAsync(server->Url("/missing.bin"), target,
                                                           [&](const DownloadProgressArgs&) { ++reports; }),
                 HttpError);
    EXPECT_EQ(target.str(), "");
    EXPECT_EQ(reports, 0);
}

TEST_F(DownloadTest, PackageThatNeverArrivesIsTriedThreeTimesThenItsErrorRethrown) {
    std::string failure;
    // A plain try block instead of EXPECT_THROW, because the error's text is needed below to check
    // that the log lines quote the same failure.
    try {
        Manager().DownloadPackage(pkg, status.Handler().downloadAction());
        FAIL() << "no failure";
    } catch (const HttpError& e) {
        failure = e.what();
    }
    EXPECT_THAT(failure, HasSubstr("404"));
    EXPECT_EQ(Count(server->AccessLog(3), "GET /live/1.0.0/pkg.7z 404"), 3u);

    const auto warnings = log.At(spdlog::level::warn);
    // Only attempts 1 and 2 announce a retry; the third failure goes to the error line instead.
    // ASSERT, because the loop indexes both entries.
    ASSERT_EQ(warnings.size(), 2u);
    for (int attempt : {1, 2}) {
        EXPECT_THAT(warnings[attempt - 1], StartsWith("Trying " + std::to_string(attempt) + " failed, "));
        EXPECT_THAT(warnings[attempt - 1], HasSubstr(failure));
        EXPECT_THAT(warnings[attempt - 1], EndsWith(", retry..."));
    }
    const auto errors = log.At(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Downloading pkg.7z totally failed, "));
    EXPECT_THAT(errors[0], HasSubstr(failure));
    EXPECT_THAT(errors[0], EndsWith(", throw"));

    // Pauses lie between attempts only: three attempts, two pauses, none after the last.
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(5000ms, 5000ms));
    // Each retry first sets the row back to zero. The attempts add no reports of their own, since
    // a 404 fails before anything is written.
    const DownloadProgressWithNameArgs reset{std::string("pkg.7z"), 0, 0, false};
    EXPECT_THAT(status.Downloads(ctx->Runner()), ElementsAre(reset, reset));
}

TEST_F(DownloadTest, PackageThatArrivesOnTheSecondAttemptReplacesAnyEarlierFile) {
    const fs::path file = ctx->folders.Package(pkg);
    // Longer than the 6000 bytes that will arrive, so writing over it without truncating would
    // leave a tail and fail the comparison.
    WriteFile(file, "a stale, complete and much longer file from an earlier run" + Bytes(9000));
    // The hook runs during the pause after the first failure, so attempt one meets a 404 and
    // attempt two finds the file.
    auto hooked = std::make_shared<HookSleeper>([&](int) { WriteFile(Served("pkg.7z"), Bytes(6000)); });
    ContextOptions options = Trusting(Options(), server->CaFile().string());
    options.sleeper = hooked;
    UseContext(options);

    Manager().DownloadPackage(pkg, status.Handler().downloadAction());

    EXPECT_EQ(ReadFile(file), Bytes(6000));
    EXPECT_THAT(hooked->Pauses(), ElementsAre(5000ms));
    EXPECT_EQ(log.At(spdlog::level::warn).size(), 1u);
    EXPECT_TRUE(log.At(spdlog::level::err).empty());
    const auto reports = status.Downloads(ctx->Runner());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgressWithNameArgs{std::string("pkg.7z"), 0, 0, false}));
    // The 6000 bytes come as 4096 + 1904.
    EXPECT_EQ(status.DownloadsOf(ctx->Runner(), "pkg.7z").size(), 1u + 2u + 1u);  // reset, two pieces, end
}

TEST_F(DownloadTest, LauncherIsFetchedOnceAndItsFailureSurfacesAtOnce) {
    // Unlike a package, the launcher gets a single attempt: one request, no pause, no log line,
    // and the error goes straight to the caller.
    EXPECT_THROW(Manager().DownloadLauncherPackage(status.Handler().downloadAction()), HttpError);
    EXPECT_EQ(Count(server->AccessLog(1), "GET /launcher.bin 404"), 1u);
    EXPECT_TRUE(sleeper->Pauses().empty());
    EXPECT_TRUE(log.Lines().empty());

    WriteFile(server->Root() / "launcher.bin", Bytes(100));
    // Again longer than the new content, to show that the old file is replaced and not just
    // overwritten at its start.
    WriteFile(ctx->folders.LauncherPackage(), Bytes(5000));
    Manager().DownloadLauncherPackage(status.Handler().downloadAction());
    EXPECT_EQ(ReadFile(ctx->folders.LauncherPackage()), Bytes(100));
    // 100 bytes fit in one piece, so the report for the piece and the one for the end are
    // identical. The failed call above added none, and there is no reset without a retry.
    EXPECT_THAT(status.DownloadsOf(ctx->Runner(), "Launcher"),
                ElementsAre(DownloadProgressWithNameArgs{std::string("Launcher"), 100, 100, false},
                            DownloadProgressWithNameArgs{std::string("Launcher"), 100, 100, false}));
}

// A download that fails for good takes its file with it, whether an earlier run left a part of
// it or the failed attempt opened it: nothing is left in the packages folder.
TEST_F(DownloadTest, FailedDownloadsLeaveNoFileBehind) {
    WriteFile(ctx->folders.Package(pkg), "part of an earlier attempt");
    EXPECT_THROW(Manager().DownloadPackage(pkg, status.Handler().downloadAction()), HttpError);
    EXPECT_THROW(Manager().DownloadLauncherPackage(status.Handler().downloadAction()), HttpError);
    // Compares the folder's whole content, so a leftover under some other name would be noticed as
    // well.
    EXPECT_EQ(FilesUnder(profile->InstallRoot() / ".bundles"), (std::map<std::string, std::string>{}));

    // A body cut off halfway.
    FaultServer dropping(FaultReply{FaultReply::Kind::DropMidBody, Bytes(10000)});
    // This server has its own CA file and host, so it needs a new context and a manager built by
    // hand; Manager() would still point at nginx.
    UseContext(Trusting(Options(), dropping.CaFile().string()));
    EXPECT_THROW(DownloadManager(*ctx, TestConfig(dropping.Host()), manifest)
                     .DownloadLauncherPackage(status.Handler().downloadAction()),
                 HttpError);
    EXPECT_FALSE(fs::exists(ctx->folders.LauncherPackage()));
}

}  // namespace
}  // namespace zelvo::testing
