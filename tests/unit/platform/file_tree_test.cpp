// The POSIX file tree and free-space services against a temporary folder.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/temp_profile.h"
#include "platform/disk_space.h"
#include "platform/file_tree.h"

namespace zelvo::platform {
namespace {
namespace fs = std::filesystem;
using testing::WriteFile;

constexpr uid_t kNobody = 65534;

// A tree its owner made read-only (files and folders without write bits) goes whole. The
// removal runs as the tree's owner, not as root (who may remove anything): in a child that
// becomes `nobody` when the test runs as root.
TEST(FileTreeTest, RemovesATreeItsOwnerMadeReadOnly) {
    testing::TempProfile profile;
    const fs::path root = profile.Root() / "0.9.0";
    WriteFile(root / "bin" / "client.so", "left behind");
    WriteFile(root / "top.txt", "left behind");
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        fs::permissions(profile.Root(), fs::perms::all);  // nobody may remove the tree's own folder
        for (const fs::path& p : {root, root / "bin", root / "bin" / "client.so", root / "top.txt"})
            ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
    for (const fs::path& file : {root / "bin" / "client.so", root / "top.txt"})
        fs::permissions(file, fs::perms::owner_read);
    for (const fs::path& folder : {root / "bin", root})
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (asRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        try {
            RemoveTree(root);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(fs::exists(root) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the tree is still there, 2: the removal threw, 3: no user change";
    EXPECT_FALSE(fs::exists(root));
}

// A folder yet to be made is looked up through its nearest existing one.
TEST(FileTreeTest, FreeSpaceOfAPathYetToBeMadeIsItsVolumes) {
    testing::TempProfile profile;
    struct statvfs info {};
    ASSERT_EQ(::statvfs(profile.Root().c_str(), &info), 0);
    const std::uint64_t expected = std::uint64_t(info.f_bavail) * info.f_frsize;
    const std::uint64_t free = FreeDiskSpace(profile.Root() / "not" / "yet");
    // Other processes write meanwhile: the same volume within a few MiB.
    EXPECT_LT(free > expected ? free - expected : expected - free, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace zelvo::platform
