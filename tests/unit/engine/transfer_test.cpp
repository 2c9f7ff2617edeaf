// Package and launcher transfers against a scripted host: paced reports, retries with their
// pauses and lines, bodies that break off, and cancellation, all in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/errors.h"
#include "common/file_copy.h"
#include "engine_test_support.h"
#include "fixtures/scripted_fetcher.h"
#include "fixtures/temp_profile.h"
#include "update/partial_download.h"
#include "update/steps/download_phase.h"
#include "update/steps/package_download.h"
#include "update/transfer_guard.h"
#include "update/zelvo_hashing.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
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
        options.transferClock = [this] { return std::chrono::steady_clock::time_point(clock.load()); };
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
    PackagePlan Pkg(const std::string& url = kUrl) const {
        return PackagePlan{"pkg.7z", profile->InstallRoot() / ".bundles/pkg.7z", url, "", {}, {}, {}};
    }
    // The SHA-256 text of `content`.
    std::string HashOf(const std::string& content) const {
        const fs::path file = profile->Home() / "hashed";
        WriteFile(file, content);
        return ZelvoHashing::ComputeSha256Async(file);
    }
    DownloadProgressWithNameArgs Report(std::int64_t received, std::int64_t total) const {
        return {std::string("pkg.7z"), received, total, false};
    }

    std::shared_ptr<ScriptedFetcher> host = std::make_shared<ScriptedFetcher>();
    std::atomic<std::chrono::steady_clock::duration> clock{};  // the transfers' clock, moved by the tests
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
    host->Serve(kUrl, {ScriptedReply{"", 500}, ScriptedReply{Bytes(9000), 200, true, 5000}, ScriptedReply{"", 503}});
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
    EXPECT_THAT(warnings[0], HasSubstr("status 500"));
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

    EXPECT_THROW(DownloadLauncherPackage(*ctx, url, std::nullopt, status.Handler().downloadAction()), HttpError);
    EXPECT_EQ(host->RequestsOf(url), 1u);
    EXPECT_THAT(sleeper->Pauses(), IsEmpty());
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_FALSE(fs::exists(file));

    DownloadLauncherPackage(*ctx, url, std::nullopt, status.Handler().downloadAction());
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

// A broken attempt keeps its bytes; the next one asks for the rest, guarded by the validator,
// and starts from the first byte whenever the answer is not exactly that rest.
TEST_F(TransferTest, ABrokenDownloadResumesOnlyWhenTheHostSendsTheRestOfTheSameFile) {
    const std::string body = Bytes(20000), changed = Bytes(21000).substr(1000);
    ScriptedReply skewed{body.substr(4000), 206};  // a host that answers another range than asked
    skewed.etag = "\"v1\"";
    skewed.contentRange = "bytes 4000-19999/20000";
    // A CDN that keeps the package gzip-encoded answers with a range of the encoded bytes.
    ScriptedReply encoded{body.substr(10000), 206};
    encoded.etag = "\"v1\"";
    encoded.contentRange = "bytes 10000-19999/20000";
    encoded.contentEncoding = "gzip";
    struct Case {
        const char* what;
        ScriptedReply first;  // breaks off after 10000 bytes
        std::vector<ScriptedReply> then;
        std::string file;
        std::vector<std::string> ranges;
        std::int64_t resumed;
        long status;
    } cases[] = {
        {"206 resumes", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\""), {ScriptedReply{body}.WithEtag("\"v1\"")},
         body, {"", "bytes=10000-"}, 10000, 206},
        {"no range support: 200 restarts", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\"", false),
         {ScriptedReply{body}.WithEtag("\"v1\"", false)}, body, {"", "bytes=10000-"}, 0, 200},
        {"changed ETag: the whole new file", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\""),
         {ScriptedReply{changed}.WithEtag("\"v2\"")}, changed, {"", "bytes=10000-"}, 0, 200},
        {"416 asks again from zero", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\""),
         {ScriptedReply{"", 416}, ScriptedReply{body}.WithEtag("\"v1\"")}, body, {"", "bytes=10000-", ""}, 0, 200},
        {"a range elsewhere asks again from zero", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\""),
         {skewed, ScriptedReply{body}.WithEtag("\"v1\"")}, body, {"", "bytes=10000-", ""}, 0, 200},
        {"an encoded range asks again from zero", ScriptedReply{body, 200, true, 10000}.WithEtag("\"v1\""),
         {encoded, ScriptedReply{body}.WithEtag("\"v1\"")}, body, {"", "bytes=10000-", ""}, 0, 200},
        {"no validator: no resume", ScriptedReply{body, 200, true, 10000}, {ScriptedReply{body}.WithEtag("\"v1\"")}, body,
         {"", ""}, 0, 200},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PackagePlan pkg = Pkg(std::string(kUrl) + "?case=" + std::to_string(++n));
        std::vector<ScriptedReply> replies{c.first};
        replies.insert(replies.end(), c.then.begin(), c.then.end());
        host->Serve(pkg.url, replies);

        const PackageTransfer transfer = DownloadPackage(*ctx, pkg, status.Handler().downloadAction());

        EXPECT_EQ(ReadFile(pkg.file), c.file);
        EXPECT_EQ(host->RangesOf(pkg.url), c.ranges);
        EXPECT_EQ(transfer.resumedBytes, c.resumed);
        EXPECT_EQ(transfer.status, c.status);
        EXPECT_EQ(transfer.retries, 1);
        const PartialDownload partial = PartialDownload::Of(pkg.file);
        EXPECT_FALSE(fs::exists(partial.data));
        EXPECT_FALSE(fs::exists(partial.validator));
    }
}

// What a killed run left is resumed at the next start: the first report shows the kept bytes
// done, and the package's line says what was resumed.
TEST_F(TransferTest, ANextStartResumesWhatAKilledRunLeftAndLogsIt) {
    const std::string body = Bytes(30000);
    const PartialDownload partial = PartialDownload::Of(Pkg().file);
    WriteFile(partial.data, body.substr(0, 12000));
    WriteFile(partial.validator, "\"v1\"");
    host->Serve(kUrl, {ScriptedReply{body}.WithEtag("\"v1\"")});

    DownloadPackage(*ctx, Pkg(), status.Handler().downloadAction());

    EXPECT_EQ(ReadFile(Pkg().file), body);
    EXPECT_THAT(host->RangesOf(kUrl), ElementsAre("bytes=12000-"));
    const auto reports = status.DownloadsOf(ctx->Runner(), "pkg.7z");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), Report(12000, 30000));
    EXPECT_EQ(reports.back(), Report(30000, 30000));
    EXPECT_THAT(log.At(spdlog::level::info),
                ElementsAre(MatchesRegex("downloaded pkg\\.7z from https://dist\\.test/live/1\\.0\\.0/pkg\\.7z: 30000 bytes, "
                                         "status 206, [0-9]+ ms, resumed 12000 bytes, 0 retries")));
}

// A host that changed the file under the same validator: the resumed file fails its hash,
// so it is fetched once more from the first byte; a second mismatch is the package's failure.
TEST_F(TransferTest, AResumedFileThatFailsItsHashIsFetchedAnewOnce) {
    const std::string oldBody = Bytes(20000), newBody = Bytes(20001).substr(1);
    for (const bool hostStaysWrong : {false, true}) {
        SCOPED_TRACE(hostStaysWrong ? "second mismatch" : "fetched anew");
        ReleasePlan plan;
        plan.packages = {Pkg(std::string(kUrl) + (hostStaysWrong ? "?wrong" : "?right"))};
        PackagePlan& pkg = plan.packages[0];
        pkg.hash = HashOf(newBody);
        fs::remove(pkg.file);
        ScriptedReply full{hostStaysWrong ? oldBody : newBody};
        host->Serve(pkg.url, {ScriptedReply{oldBody, 200, true, 10000}.WithEtag("\"same\""),
                              ScriptedReply{newBody}.WithEtag("\"same\""), std::move(full).WithEtag("\"same\"")});

        if (hostStaysWrong) {
            EXPECT_THROW(DownloadReleaseAsync(*ctx, plan, status.Handler()), IntegrityError);
        } else {
            DownloadReleaseAsync(*ctx, plan, status.Handler());
            EXPECT_EQ(ReadFile(pkg.file), newBody);
        }
        EXPECT_THAT(host->RangesOf(pkg.url), ElementsAre("", "bytes=10000-", ""));
        EXPECT_THAT(log.At(spdlog::level::warn), Contains(StartsWith("pkg.7z does not match its hash after a resumed download")));
    }
}

}  // namespace
}  // namespace zelvo::testing

namespace zelvo::testing {
namespace {

// A hostile host cannot fill the disk or hold a start: a transfer stops the moment it passes the
// size the document gives (its bytes dropped, nothing kept for a resume), and one that trickles
// below the minimum rate (1 KiB/s over 30 s) fails and is retried as any broken transfer.
TEST_F(TransferTest, ATransferStopsPastItsSizeOrBelowTheMinimumRate) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::optional<std::int64_t> size;
        std::chrono::seconds perPiece;  // the clock moves this much before each 4096-byte piece
        std::string error;              // empty: the package arrives
    } cases[] = {
        {"announced longer than its size", ScriptedReply{Bytes(30000)}, 10000, 0s,
         "passed 10000 bytes, the size the release manifest gives"},
        {"endless, no length", ScriptedReply{Bytes(300000), 200, false, std::nullopt, 4096}, 10000, 0s,
         "passed 10000 bytes, the size the release manifest gives"},
        {"exactly its size", ScriptedReply{Bytes(10000)}, 10000, 0s, ""},
        {"trickling at 409 bytes per second", ScriptedReply{Bytes(60000), 200, true, std::nullopt, 4096}, 60000, 10s,
         "is too slow: 8192 bytes in the last 30 s, below the minimum of 1024 bytes per second"},
        {"slow but above the floor", ScriptedReply{Bytes(60000), 200, true, std::nullopt, 4096}, 60000, 2s, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackagePlan pkg = Pkg(std::string(kUrl) + "?case=" + std::to_string(++n));
        pkg.size = c.size;
        host->Serve(pkg.url, {c.reply});
        host->beforePiece = [&](const std::string&, std::size_t) { clock = clock.load() + c.perPiece; };
        if (c.error.empty()) {
            DownloadPackage(*ctx, pkg, status.Handler().downloadAction());
            EXPECT_EQ(ReadFile(pkg.file), c.reply.body);
            continue;
        }
        try {
            DownloadPackage(*ctx, pkg, status.Handler().downloadAction());
            ADD_FAILURE() << "downloaded";
        } catch (const ZelvoError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        EXPECT_EQ(host->RequestsOf(pkg.url), 3u);  // retried as today
        EXPECT_FALSE(fs::exists(pkg.file));
        // Nothing past the size is kept; a slow transfer's bytes are, for the retry to resume.
        if (c.perPiece == 0s) {
            EXPECT_FALSE(fs::exists(PartialDownload::Of(pkg.file).data));
        }
    }

    // The launcher likewise, against the bootstrap document's size; its file is removed at once.
    const std::string url = "https://dist.test/launcher.bin";
    host->beforePiece = nullptr;
    host->Serve(url, {ScriptedReply{Bytes(300000), 200, false}});
    try {
        DownloadLauncherPackage(*ctx, url, 5000, status.Handler().downloadAction());
        ADD_FAILURE() << "downloaded";
    } catch (const IntegrityError& e) {
        EXPECT_THAT(e.what(), HasSubstr("passed 5000 bytes, the size the bootstrap document gives"));
    }
    EXPECT_FALSE(fs::exists(ctx->folders.LauncherPackage()));
}

// Without a size (an unsigned host, an older document) the free space is the cap, and says so.
TEST_F(TransferTest, WithoutASizeTheFreeSpaceIsTheCap) {
    const auto freeSpace = [&](const fs::path& folder) -> std::uint64_t {
        if (folder != profile->Root()) throw IoError("no such volume");
        return 5000;
    };
    const TransferLimit limit = LimitFor(std::nullopt, "release manifest", profile->Root(), freeSpace, 100);
    EXPECT_EQ(limit.bytes, 5100);
    EXPECT_THAT(limit.source, HasSubstr("the space free in "));
    EXPECT_THAT(limit.source, HasSubstr("(the release manifest gives no size)"));
    // A volume whose free space cannot be told is no reason to refuse every byte.
    EXPECT_EQ(LimitFor(std::nullopt, "release manifest", profile->Root() / "elsewhere", freeSpace).bytes,
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ParseMinimumRate("2048/10")->bytesPerSecond, 2048);
    EXPECT_EQ(ParseMinimumRate("0/1")->window, 1s);
    for (const char* bad : {"", "1024", "1024/", "/30", "-1/30", "1024/0", "1k/30"}) EXPECT_FALSE(ParseMinimumRate(bad)) << bad;
}

}  // namespace
}  // namespace zelvo::testing
