/*
 * Checks how a program recognises its own place on disk and its own build: whether a path lies
 * inside a root folder, whether the update context ends up with an absolute path to its own file,
 * and what shape the version text has. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/self_path.h"
#include "update/global_version.h"
#include "update/self_location.h"
#include "update/update_context.h"

namespace zelvo {
namespace {

TEST(IsInsideFolder, ComparesWholePathComponents) {
    // Dot segments must be resolved before comparing: x/../ drops out and the file stays inside,
    // while /d/.zelvo-chat/../ZelvoChat.exe becomes /d/ZelvoChat.exe and is outside. The root is
    // not inside itself, and a trailing slash on it changes nothing.
    struct Case { const char* file; const char* root; bool inside; } cases[] = {
        {"/d/.zelvo-chat/ZelvoChat.exe", "/d/.zelvo-chat", true},
        {"/d/.zelvo-chat/1.2.3/bin/app", "/d/.zelvo-chat/", true},
        {"/d/./.zelvo-chat/x/../ZelvoChat.exe", "/d/.zelvo-chat", true},
        {"/d/.zelvo-chat-old/ZelvoChat.exe", "/d/.zelvo-chat", false},  // a sibling, not a child
        {"/d/.zelvo-chatx", "/d/.zelvo-chat", false},
        {"/d/.zelvo-chat", "/d/.zelvo-chat", false},
        {"/d/.zelvo-chat/../ZelvoChat.exe", "/d/.zelvo-chat", false},
        {"/d/Downloads/ZelvoChat_Setup", "/d/.zelvo-chat", false},
        {"/d/.Zelvo-Chat/ZelvoChat.exe", "/d/.zelvo-chat", false},  // case counts on POSIX
    };
    for (const auto& c : cases) EXPECT_EQ(IsInsideFolder(c.file, c.root), c.inside) << c.file << " in " << c.root;
}

TEST(OwnFile, IsAbsoluteWhateverTheContextIsGiven) {
    EXPECT_TRUE(platform::RunningExecutablePath().is_absolute());
    const auto ownFileOf = [](const std::filesystem::path& given) {
        ContextOptions options;
        options.root = "/nowhere/.zelvo-chat";  // named, never created
        options.ownFile = given;
        options.threads = 1;
        return UpdateContext(options).ownFile;
    };
    EXPECT_EQ(ownFileOf("/somewhere/ZelvoChat_Setup"), std::filesystem::path("/somewhere/ZelvoChat_Setup"));
    // A relative path is completed with the working directory of the test process.
    EXPECT_EQ(ownFileOf("Downloads/ZelvoChat_Setup"), std::filesystem::current_path() / "Downloads/ZelvoChat_Setup");
}

TEST(GlobalVersion, IsMajorMinorPatchBuildBranchAndShortCommit) {
    const std::regex form(R"(\d+\.\d+\.\d+\.\d+-[A-Za-z0-9._/-]+\+[0-9a-f]{7,40})");
    EXPECT_TRUE(std::regex_match(GlobalVersion::InformationalVersion(), form)) << GlobalVersion::InformationalVersion();
}

}  // namespace
}  // namespace zelvo
