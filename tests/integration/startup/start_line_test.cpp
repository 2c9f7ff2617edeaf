// The first line of every run names the launcher build, the system, the channel, the host and
// the installed release, whatever the installed-manifest file holds.
#include <gtest/gtest.h>

#include "fixtures/temp_profile.h"
#include "platform/os_description.h"
#include "startup/start_line.h"
#include "update/global_version.h"
#include "update/installed_record.h"

namespace zelvo::startup {
namespace {

// Covers the two halves of the start line separately: StartLine formats given facts into text, and
// CollectStartFacts gathers them from the context and the installed record. The first test uses
// literal values, so its expected text is fixed. The second keeps one context and changes only the
// manifest file between calls.
TEST(StartLine, NamesEveryFactInOneLine) {
    EXPECT_EQ(StartLine({"1.0.0.7-main+abc1234", "7", "abc1234", "Windows 10.0.19045 x64 (Wine 8.0)", "beta",
                         "dist.zelvo.chat", "1.2.0"}),
              "ZelvoChat_Setup 1.0.0.7-main+abc1234 (build 7, commit abc1234) on Windows 10.0.19045 x64 (Wine 8.0), "
              "channel beta, bootstrap https://dist.zelvo.chat/manifest.json, installed version 1.2.0");
}

using StartFactsTest = zelvo::testing::ProfileTest;

TEST_F(StartFactsTest, TheInstalledVersionIsNoneRecordedOrTheReasonItCannotBeRead) {
    ContextOptions options = Options();
    options.channel = "canary";
    options.bootstrapHost = "127.0.0.1:8443";
    UseContext(options);
    // Reads the installed record afresh on each call, so every write to the file below shows up in
    // the next result.
    const auto facts = [&] { return CollectStartFacts(*ctx, InstalledRecord::Read(ctx->folders)); };
    StartFacts f = facts();
    EXPECT_EQ(f.version, GlobalVersion::InformationalVersion());
    EXPECT_NE(f.version.find(std::string("+") + GlobalVersion::Commit()), std::string::npos) << f.version;
    EXPECT_EQ(f.os, platform::OsDescription());
    EXPECT_EQ(f.channel, "canary");
    EXPECT_EQ(f.bootstrapHost, "127.0.0.1:8443");
    EXPECT_EQ(f.installed, "none");

    const auto file = ctx->folders.LatestVersionHeader();
    zelvo::testing::WriteFile(file, R"({"version": "1.2.0"})");
    EXPECT_EQ(facts().installed, "1.2.0");
    zelvo::testing::WriteFile(file, "{not json");
    // With a start position of 0, rfind can match only at the very beginning: it gives 0 for the
    // prefix and npos otherwise.
    EXPECT_EQ(facts().installed.rfind("unreadable: ", 0), 0u) << facts().installed;
}

}  // namespace
}  // namespace zelvo::startup
