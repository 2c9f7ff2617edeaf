/*
 * Checks the paths ZelvoFolders gives for an installation and the calls that change the disk.
 * Getters and joins are compared with paths built by hand from the profile, and the disk is then
 * checked to have stayed as it was. Package is also tried with names it must refuse. Only the last
 * test lets ZelvoFolders write, on a filled folder, a missing one and a path taken by a file.
 */
#include "config/zelvo_folders.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class InstallLayoutTest : public testing::ProfileTest {
protected:
    // The program's own installation: under the profile's roaming folder.
    static ZelvoFolders Folders() { return ZelvoFolders::FromRoamingAppData(); }
};

// Getters name folders and files; nothing of them is created, not even the root.
TEST_F(InstallLayoutTest, LayoutNamesTouchNothing) {
    const fs::path root = profile->InstallRoot();
    EXPECT_EQ(Folders().RootFolder(), root);
    EXPECT_EQ(Folders().RootFolder(), root);
    EXPECT_EQ(Folders().Package(UpdatePackage{"core.7z"}), root / ".bundles" / "core.7z");
    EXPECT_EQ(Folders().PackagesFolder(), root / ".bundles");
    EXPECT_EQ(Folders().LauncherPackage(), root / ".bundles" / "launcher.bin");
    EXPECT_EQ(Folders().LatestVersionHeader(), root / "integrity.xef");
    EXPECT_EQ(Folders().LauncherEndFile(), root / "ZelvoChat.exe");
    EXPECT_EQ(Folders().LauncherEndFileNew(), root / "ZelvoChat.exe.new");
    EXPECT_EQ(Folders().EntryApp(), root / "app.exe");
    EXPECT_EQ(Folders().VersionFolder("1.2.3"), root / "1.2.3");
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(InstallLayoutTest, PackageRefusesNamesThatLeaveThePackagesFolder) {
    // The rule is a single plain file name, not just staying inside: "a/b" and "x/" lie below the
    // packages folder and are refused too. On POSIX "a\b" and "C:x" are ordinary file names, so
    // std::filesystem alone would let them through there.
    for (const char* name : {"", "../x", "a/b", "a\\b", "/abs", "..", ".", "../../.bashrc", "x/", "C:x"}) {
        SCOPED_TRACE(name);
        try {
            Folders().Package(UpdatePackage{name});
            ADD_FAILURE() << "accepted";
        } catch (const InvalidDataError& e) {
            // The message must quote the refused name; for the empty name that means two adjacent
            // quotes.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Folders().Package(UpdatePackage{}), InvalidDataError);
    // Dots inside a plain name are fine.
    EXPECT_EQ(Folders().Package(UpdatePackage{"..core..7z"}).filename(), "..core..7z");
}

TEST_F(InstallLayoutTest, CombineAndFileJoinWithoutCreatingOrConfining) {
    const fs::path base = profile->Root() / "a" / "b";
    EXPECT_EQ(ZelvoFolders::Combine(base, "c"), base / "c");
    EXPECT_EQ(ZelvoFolders::File(base, "c/d.txt"), base / "c" / "d.txt");
    EXPECT_EQ(ZelvoFolders::Combine(base, "/opt/x"), fs::path("/opt/x"));
    // Path comparison is lexical, so this holds only if File resolves the dots: a/b/../../c would
    // not equal c under the root.
    EXPECT_EQ(ZelvoFolders::File(base, "../../c"), profile->Root() / "c");
    // With operator/ an empty second part would add a trailing separator and compare unequal to
    // base.
    EXPECT_EQ(ZelvoFolders::Combine(base, ""), base);
    EXPECT_FALSE(fs::exists(profile->Root() / "a"));
}

TEST_F(InstallLayoutTest, MakeEmptyFolderLeavesAnExistingOrAMissingFolderEmpty) {
    const fs::path existing = profile->Root() / "existing";
    testing::WriteFile(existing / "sub" / "file.txt", "x");
    // Two levels are missing here, so the parent has to be created as well.
    const fs::path missing = profile->Root() / "missing" / "deeper";
    for (const fs::path& folder : {existing, missing}) {
        ZelvoFolders::MakeEmptyFolder(folder);
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }

    // A file in the way is the file system's failure, not silently replaced.
    const fs::path blocked = profile->Root() / "blocked";
    testing::WriteFile(blocked, "file");
    EXPECT_THROW(ZelvoFolders::MakeEmptyFolder(blocked), IoError);
    EXPECT_THROW(ZelvoFolders::CreateFolder(blocked / "x"), IoError);
    EXPECT_EQ(testing::ReadFile(blocked), "file");
}

}  // namespace
}  // namespace zelvo
