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
    ::unsetenv("TMPDIR");
    EXPECT_EQ(RoamingAppData(), profile->Home() / ".local/share");
    EXPECT_EQ(GetFolderPath(SpecialFolder::StartMenu), profile->Home() / ".local/share/applications");
    EXPECT_EQ(GetFolderPath(SpecialFolder::Desktop), profile->Home() / "Desktop");
    EXPECT_EQ(TempFolder(), "/tmp");
}

TEST_F(KnownFoldersTest, ReportsNoFolderWithoutAHome) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("HOME");
    EXPECT_TRUE(RoamingAppData().empty());
    EXPECT_TRUE(GetFolderPath(SpecialFolder::StartMenu).empty());
    EXPECT_TRUE(GetFolderPath(SpecialFolder::Desktop).empty());
}

}  // namespace
}  // namespace zelvo::platform
