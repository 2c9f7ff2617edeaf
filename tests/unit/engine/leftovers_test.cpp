// What an interrupted run leaves behind is removed at the next start, and nothing else is.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/temp_profile.h"
#include "platform/process.h"
#include "update/leftovers.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;

using LeftoversTest = ProfileTest;

// Each row of one table is first written as a file and then checked, so all leftovers and all near
// misses lie in the root together while a single CleanLeftovers call decides between them. The
// process id inside a name settles most rows: the same name goes with a dead id and stays with a
// live one. The later tests repeat this for folders of another kind and for a root that does not
// exist.
TEST_F(LeftoversTest, RemovesOnlyTemporaryFilesOfOurOwnNaming) {
    const fs::path root = profile->InstallRoot();
    // The test's own process is certain to be running during the cleaning, so rows with this id
    // differ from the removed ones in nothing but the owner being alive.
    const std::string live = std::to_string(platform::CurrentProcessId());
    const std::string gone = "999999999";  // above any pid the kernel hands out
    // Keys are paths relative to the root, values tell whether the file must go. The near misses
    // each bend one part of a pattern: "12a" is not all digits, "ZelvoChat.exe..tmp" has no id at
    // all, "0123" is shorter than the 16 hex digits of an unpack name, "...cdeg" ends in a letter
    // that is no hex digit, and "1.0.0/bin/" lies one level too deep.
    const std::map<std::string, bool> files = {
        // removed
        {"ZelvoChat.exe." + gone + ".tmp", true},
        {"ZelvoChat.exe.new." + gone + ".tmp", true},
        {"integrity.xef." + gone + ".tmp", true},
        {".desktop-integration." + gone + ".tmp", true},
        {".desktop-retry." + gone + ".tmp", true},
        {"ZelvoChat.exe." + gone + ".old", true},
        {"accepted-serials.txt." + gone + ".tmp", true},
        {"fetch-hints.txt." + gone + ".tmp", true},
        {"installation-id." + gone + ".tmp", true},
        {"1.0.0/.zelvo-unpack-0123456789abcdef.part", true},
        {"0.9.0/.zelvo-unpack-FEDCBA9876543210.part", true},
        // kept: what a running copy still writes, and anything not of our naming
        {"ZelvoChat.exe." + live + ".tmp", false},
        {"integrity.xef." + live + ".tmp", false},
        {".desktop-integration." + live + ".tmp", false},
        {"ZelvoChat.exe." + live + ".old", false},
        {"ZelvoChat.exe.old", false},
        {"app.exe." + gone + ".old", false},
        {"accepted-serials.txt." + live + ".tmp", false},
        {"accepted-serials.txt", false},
        {"fetch-hints.txt." + live + ".tmp", false},
        {"fetch-hints.txt", false},
        {"installation-id", false},
        {"ZelvoChat.exe", false},
        {"ZelvoChat.exe.new", false},
        {"integrity.xef", false},
        {"ZelvoChat.exe.12a.tmp", false},
        {"ZelvoChat.exe..tmp", false},
        {"other.exe." + gone + ".tmp", false},
        {"notes.tmp", false},
        {"1.0.0/data.tmp", false},
        {"1.0.0/.zelvo-unpack-0123.part", false},
        {"1.0.0/.zelvo-unpack-0123456789abcdeg.part", false},
        {"1.0.0/bin/.zelvo-unpack-0123456789abcdef.part", false},
        {".bundles/.zelvo-unpack-0123456789abcdef.part", false},
        {".bundles/app.7z", false},
        {".bundles/app.7z.partial", false},  // the next download resumes it
        {".bundles/app.7z.partial.validator", false},
        {".logs/ZelvoChat.exe." + gone + ".tmp", false},
    };
    for (const auto& [name, removed] : files) WriteFile(root / name, "x");

    CleanLeftovers(root);

    // Comparing with !removed checks both directions: a leftover that survived fails, and so does
    // a kept file that vanished.
    for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(root / name), !removed) << name;
    // A folder of a leftover's name is no leftover.
    fs::create_directories(root / "integrity.xef.tmp");
    CleanLeftovers(root);
    EXPECT_TRUE(fs::is_directory(root / "integrity.xef.tmp"));
}

// The key store and the library folder have temporary names of their own; each folder is
// cleaned of its own kind only.
TEST_F(LeftoversTest, EachFolderLosesOnlyItsOwnKindOfDeadProcessFiles) {
    const std::string live = std::to_string(platform::CurrentProcessId());
    const std::string gone = "999999999";
    // The same name appears under several kinds, so the kind must decide and not the name alone:
    // "libharfbuzz.so.0.partial-999999999" goes from NativeLibraries but stays in KeyStore and
    // InstallationRoot.
    struct Case {
        LeftoverFolder kind;
        std::string name;
        bool removed;
    } cases[] = {
        {LeftoverFolder::KeyStore, "software%5Cmicrosoft.json." + gone + ".tmp", true},
        {LeftoverFolder::KeyStore, "software%5Cmicrosoft.json." + live + ".tmp", false},
        {LeftoverFolder::KeyStore, "software%5Cmicrosoft.json", false},
        {LeftoverFolder::KeyStore, "libharfbuzz.so.0.partial-" + gone, false},
        {LeftoverFolder::NativeLibraries, "libharfbuzz.so.0.partial-" + gone, true},
        {LeftoverFolder::NativeLibraries, "libzelvo_window.so.partial-" + gone, true},
        {LeftoverFolder::NativeLibraries, "libharfbuzz.so.0.partial-" + live, false},
        {LeftoverFolder::NativeLibraries, "libharfbuzz.so.0", false},
        {LeftoverFolder::NativeLibraries, "libharfbuzz.so.0.partial-", false},
        {LeftoverFolder::NativeLibraries, "key.json." + gone + ".tmp", false},
        {LeftoverFolder::InstallationRoot, "libharfbuzz.so.0.partial-" + gone, false},
        {LeftoverFolder::InstallationRoot, "key.json." + gone + ".tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = profile->Root() / "folder";
        // Emptying the folder gives each call exactly one file to judge, with none kept by an
        // earlier case beside it. For the first case there is no folder yet, which remove_all
        // accepts.
        fs::remove_all(folder);
        WriteFile(folder / c.name, "x");
        // The folder has a neutral name, so what it holds is told by the argument alone.
        CleanLeftovers(folder, c.kind);
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed);
    }
}

// A first start has no root yet. Cleaning must then neither throw, which would fail the test, nor
// create the folder.
TEST_F(LeftoversTest, MissingRootStaysMissing) {
    CleanLeftovers(profile->InstallRoot());
    EXPECT_FALSE(fs::exists(profile->InstallRoot()));
}

}  // namespace
}  // namespace zelvo::testing
