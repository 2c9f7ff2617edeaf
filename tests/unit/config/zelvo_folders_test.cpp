/*
 * Checks where the installation's folders and files lie and which calls touch the disk, each test
 * in its own temporary profile. Layout checks get a new ZelvoFolders from Folders() for each call,
 * so what carries over between calls is what lies on disk. Getters of a folder are expected to
 * create it, while getters of a file just name it. The static helpers take whatever path they are
 * given and are tested apart from the root.
 */
#include "config/zelvo_folders.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class ZelvoFoldersTest : public testing::ProfileTest {
protected:
    // The program's own installation: under the profile's roaming folder.
    static ZelvoFolders Folders() { return ZelvoFolders::FromRoamingAppData(); }
};

TEST_F(ZelvoFoldersTest, PackagesFolderCreatesRootAndBundlesOnAFreshProfile) {
    const fs::path root = profile->InstallRoot();
    // The profile has to start without a root; otherwise the folder found below would not prove
    // that PackagesFolder made it and its parent.
    ASSERT_FALSE(fs::exists(root));
    EXPECT_EQ(Folders().PackagesFolder(), root / ".bundles");
    EXPECT_TRUE(fs::is_directory(root / ".bundles"));
}

TEST_F(ZelvoFoldersTest, LayoutNames) {
    const fs::path root = profile->InstallRoot();
    EXPECT_EQ(Folders().RootPath(), root);
    EXPECT_EQ(Folders().RootFolder(), root);
    EXPECT_EQ(Folders().Package(UpdatePackage{"core.7z"}), root / ".bundles" / "core.7z");
    EXPECT_EQ(Folders().LauncherPackage(), root / ".bundles" / "launcher.bin");
    EXPECT_EQ(Folders().LatestVersionHeader(), root / "integrity.xef");
    EXPECT_EQ(Folders().LauncherEndFile(), root / "ZelvoChat.exe");
    EXPECT_EQ(Folders().LauncherEndFileNew(), root / "ZelvoChat.exe.new");
    EXPECT_EQ(Folders().EntryApp(), root / "app.exe");
    // Files are named, never created.
    EXPECT_FALSE(fs::exists(root / "integrity.xef"));
    // Package was called above for this very name, so the missing file shows that asking for a
    // path leaves the package alone.
    EXPECT_FALSE(fs::exists(root / ".bundles" / "core.7z"));

    EXPECT_EQ(Folders().VersionFolder("1.2.3"), root / "1.2.3");
    EXPECT_TRUE(fs::is_directory(root / "1.2.3"));
}

TEST_F(ZelvoFoldersTest, PackageRefusesNamesThatLeaveThePackagesFolder) {
    // Names such as "a\\b" and "C:x" are plain file names on Linux but reach elsewhere on Windows,
    // so they are refused on both.
    for (const char* name : {"", "../x", "a/b", "a\\b", "/abs", "..", ".", "../../.bashrc", "x/", "C:x"}) {
        SCOPED_TRACE(name);
        try {
            Folders().Package(UpdatePackage{name});
            ADD_FAILURE() << "accepted";
        } catch (const InvalidDataError& e) {
            // The refused name has to appear in quotes in the message; for the empty name this
            // looks for two quotes side by side.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Folders().Package(UpdatePackage{}), InvalidDataError);
    // Dots inside a plain name are fine.
    EXPECT_EQ(Folders().Package(UpdatePackage{"..core..7z"}).filename(), "..core..7z");
}

TEST_F(ZelvoFoldersTest, CombineAndFileJoinWithoutCreatingOrConfining) {
    const fs::path base = profile->Root() / "a" / "b";
    EXPECT_EQ(ZelvoFolders::Combine(base, "c"), base / "c");
    EXPECT_EQ(ZelvoFolders::File(base, "c/d.txt"), base / "c" / "d.txt");
    // Joining std::filesystem paths drops the left side when the right one is absolute, so these
    // helpers must not be given untrusted names; Package is the one that refuses them.
    EXPECT_EQ(ZelvoFolders::Combine(base, "/opt/x"), fs::path("/opt/x"));
    // Paths compare element by element, so this also shows that the dots are folded away:
    // a/b/../../c becomes c under the profile's root.
    EXPECT_EQ(ZelvoFolders::File(base, "../../c"), profile->Root() / "c");
    EXPECT_EQ(ZelvoFolders::Combine(base, ""), base);
    EXPECT_FALSE(fs::exists(profile->Root() / "a"));
}

TEST_F(ZelvoFoldersTest, EnsureAndCleanRemovesAnExistingFolderAndCreatesAMissingOne) {
    const fs::path existing = profile->Root() / "existing";
    testing::WriteFile(existing / "sub" / "file.txt", "x");
    // A folder that exists is deleted with its contents and not made again; a caller that needs it
    // afterwards has to create it.
    ZelvoFolders::EnsureAndClean(existing);
    EXPECT_FALSE(fs::exists(existing));

    const fs::path missing = profile->Root() / "missing" / "deeper";
    ZelvoFolders::EnsureAndClean(missing);
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_TRUE(fs::is_empty(missing));

    // A file in the way is the file system's failure, not silently replaced.
    const fs::path blocked = profile->Root() / "blocked";
    testing::WriteFile(blocked, "file");
    EXPECT_THROW(ZelvoFolders::EnsureAndClean(blocked), IoError);
    // A parent that is a plain file fails in Ensure too, and the file keeps its content.
    EXPECT_THROW(ZelvoFolders::Ensure(blocked / "x"), IoError);
    EXPECT_EQ(testing::ReadFile(blocked), "file");
}

}  // namespace
}  // namespace zelvo
