// What the entry does before its guard, with the real platform services: the region check, the
// log folder under the (temporary) roaming folder, and the run's options read once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "platform/self_path.h"
#include "startup/process_setup.h"

namespace zelvo::startup {
namespace {
namespace fs = std::filesystem;
using zelvo::testing::ReadFile;

// Runs SetUpProcess against a temporary profile and checks the ContextOptions it returns and the
// log it leaves behind. Its inputs are the argument list and environment variables, and it affects
// the process-wide logger, so the fixture saves the logger and LC_ALL before each test and
// restores both afterwards. Tests set LC_ALL themselves before the first SetUpProcess call, so the
// machine's own locale doesn't decide the result.
class ProcessSetupTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        previousLog = LogPtr();
        // Copied into a string because a later setenv may invalidate the pointer from getenv. The
        // optional stays empty when the variable was unset, so TearDown removes it instead of
        // leaving an empty value.
        if (const char* v = std::getenv("LC_ALL")) savedLcAll = v;
    }
    void TearDown() override {
        SetLog(previousLog);
        if (savedLcAll) setenv("LC_ALL", savedLcAll->c_str(), 1);
        else unsetenv("LC_ALL");
        ProfileTest::TearDown();
    }
    std::vector<fs::path> LogFiles() const {
        std::vector<fs::path> files;
        // The iterator throws if the folder is missing, so call this only after SetUpProcess has
        // made it.
        for (auto& e : fs::directory_iterator(profile->InstallRoot() / ".logs")) files.push_back(e.path());
        return files;
    }
    std::shared_ptr<spdlog::logger> previousLog;
    std::optional<std::string> savedLcAll;
};

TEST_F(ProcessSetupTest, ARussianRegionSwitchesOffTls13) {
    for (auto [locale, disabled] : {std::pair{"en_GB.UTF-8", false}, std::pair{"ru_RU.UTF-8", true}}) {
        setenv("LC_ALL", locale, 1);
        EXPECT_EQ(SetUpProcess({"ZelvoChat_Setup"}).tls12Only, disabled) << locale;
    }
}

TEST_F(ProcessSetupTest, TheRunsOptionsComeFromTheProfileTheCommandLineAndTheEnvironment) {
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    const testing::ScopedEnv host("ZELVO_BOOTSTRAP_HOST", "updates.example:8443");
    const testing::ScopedEnv ca("ZELVO_CA_FILE", "/etc/zelvo/extra-ca.pem");
    {
        // This override ends with the inner block, before the one with "1" begins. The same option
        // is thus seen both ways: a null sleeper here, a non-null one below.
        const testing::ScopedEnv pauses("ZELVO_SKIP_PAUSES", std::nullopt);
        const ContextOptions o = SetUpProcess({"ZelvoChat_Setup", "--canary"});
        EXPECT_EQ(o.root, profile->InstallRoot());
        EXPECT_EQ(o.channel, "canary");
        EXPECT_EQ(o.bootstrapHost, "updates.example:8443");
        EXPECT_EQ(o.extraCaFile, "/etc/zelvo/extra-ca.pem");
        EXPECT_EQ(o.ownFile, platform::RunningExecutablePath());
        EXPECT_EQ(o.sleeper, nullptr);  // real pauses
    }
    const testing::ScopedEnv pauses("ZELVO_SKIP_PAUSES", "1");
    EXPECT_NE(SetUpProcess({"ZelvoChat_Setup"}).sleeper, nullptr);
    EXPECT_EQ(SetUpProcess({"ZelvoChat_Setup"}).channel, "live");
}

TEST_F(ProcessSetupTest, CreatesTheLogFolderAndASecondStartAppendsToTheDaysFile) {
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    // Shows that the folder found later was made by SetUpProcess and not by the fixture.
    ASSERT_FALSE(fs::exists(profile->InstallRoot()));
    SetUpProcess({"ZelvoChat_Setup"});
    EXPECT_EQ(LogFolder(), profile->InstallRoot() / ".logs");
    Log().info("first start");
    SetUpProcess({"ZelvoChat_Setup"});
    Log().info("second start");
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files[0]);
    const auto first = content.find(" [INF] first start\r\n");
    ASSERT_NE(first, std::string::npos) << content;
    // The search starts at the first message, so the second must come after it. A start that
    // truncated the file would already have lost the first.
    EXPECT_NE(content.find(" [INF] second start\r\n", first), std::string::npos) << content;
}

}  // namespace
}  // namespace zelvo::startup
