/*
 * Checks how the user's folders are derived from environment variables on Linux. Each test starts
 * from the variables of a temporary profile, changes or removes some and asks for the folders
 * again, so the lookups must read the environment at each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/temp_profile.h"
#include "platform/known_folders.h"

namespace zelvo::platform {
namespace {

using KnownFoldersTest = zelvo::testing::ProfileTest;

TEST_F(KnownFoldersTest, FollowsTheXdgVariables) {
    EXPECT_EQ(RoamingAppData(), profile->DataHome());
    EXPECT_EQ(GetFolderPath(SpecialFolder::ApplicationData), profile->DataHome());
    EXPECT_EQ(GetFolderPath(SpecialFolder::StartMenu), profile->DataHome() / "applications");
    EXPECT_EQ(GetFolderPath(SpecialFolder::Desktop), profile->Home() / "Desktop");
    EXPECT_EQ(TempFolder(), profile->Temp());
}

TEST_F(KnownFoldersTest, FallsBackToTheDefaultsWhenUnsetOrNotAbsolute) {
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_DESKTOP_DIR", "relative/desk", 1);
    // The data folder is unset and the desktop one is relative; both count as not given, and the
    // default below the home folder is used.
    EXPECT_EQ(RoamingAppData(), profile->Home() / ".local/share");
    EXPECT_EQ(GetFolderPath(SpecialFolder::StartMenu), profile->Home() / ".local/share/applications");
    EXPECT_EQ(GetFolderPath(SpecialFolder::Desktop), profile->Home() / "Desktop");
}

// The temporary folder is the user's own, never the shared /tmp by default.
TEST_F(KnownFoldersTest, TempFolderIsPerUser) {
    const std::string home = profile->Home().string();
    // The first absolute path wins, in the order TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME, then
    // .cache in the home folder. In the third row the empty and the relative value are passed
    // over, which leaves /c.
    struct Case {
        const char *tmpdir, *runtime, *cache;
        std::string expected;
    } cases[] = {
        {"/t", "/run/user/7", "/c", "/t"},
        {nullptr, "/run/user/7", "/c", "/run/user/7"},
        {"", "relative", "/c", "/c"},
        {nullptr, nullptr, nullptr, home + "/.cache"},
        {"rel", nullptr, "rel", home + "/.cache"},
    };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"TMPDIR", c.tmpdir}, {"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cache}};
        for (auto [name, value] : vars) {
            // A null removes the variable, so nothing carries over from the row before.
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        // Streaming a null char pointer is undefined, hence the "-".
        EXPECT_EQ(TempFolder(), c.expected) << (c.tmpdir ? c.tmpdir : "-") << " " << (c.runtime ? c.runtime : "-");
    }
}

TEST_F(KnownFoldersTest, ReportsNoFolderWithoutAHome) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("HOME");
    // With nothing to build on, the result is an empty path and not a relative one such as
    // .local/share, so callers must check for empty.
    EXPECT_TRUE(RoamingAppData().empty());
    EXPECT_TRUE(GetFolderPath(SpecialFolder::StartMenu).empty());
    EXPECT_TRUE(GetFolderPath(SpecialFolder::Desktop).empty());
}

}  // namespace
}  // namespace zelvo::platform
