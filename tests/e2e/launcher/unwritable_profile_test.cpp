// The real launcher on a data folder it cannot write: read-only (a read-only profile) or full
// (a full quota), at an install, a start with everything current and an update. A start that
// has to write ends with the crash box naming the folder and the system's reason; one that
// has nothing to write starts the client; none aborts. The data folder is a mount of this
// test's own mount namespace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ReadFileIfAny;

enum class Folder { ReadOnly, Full };
enum class Start { Install, Current, Update };

struct Case {
    const char* name;
    Folder folder;
    Start start;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class UnwritableProfileTest : public LauncherTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        if (IsSkipped()) return;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
        fs::create_directories(Data());
        // A volume of its own for the full case, large enough for a release beside the old one.
        if (GetParam().folder == Folder::Full)
            ASSERT_EQ(::mount("tmpfs", Data().c_str(), "tmpfs", 0, "size=256m,mode=0755"), 0) << std::strerror(errno);
    }
    void TearDown() override {
        // The clients first: once the mount is gone their files no longer show under the profile.
        if (profile) KillProcessesUnder(profile->Root());
        ::umount2(Data().c_str(), MNT_DETACH);
        LauncherTest::TearDown();
    }

    fs::path Data() const { return profile->DataHome(); }
    // On the full volume the temporary folder shares the quota (as ~/.cache does); on the
    // read-only one it is the profile's, which stays writable.
    fs::path TempFolder() const { return GetParam().folder == Folder::Full ? Data() / "tmp" : profile->Temp(); }

    void MakeUnwritable() {
        if (GetParam().folder == Folder::ReadOnly) {
            ASSERT_EQ(::mount(Data().c_str(), Data().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            ASSERT_EQ(::mount(nullptr, Data().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
            return;
        }
        // Written until the volume takes no byte more.
        const int fd = ::open((Data() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(1 << 20, 'x');
        for (std::size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
                size /= 2;
            }
        }
        ::close(fd);
    }

    std::unique_ptr<ChildProcess> Start() {
        fs::create_directories(TempFolder());
        return StartLauncher(std::nullopt, {{"TMPDIR", TempFolder().string()},
                                            {"ZELVO_STUB_RECORD", ClientRecord().string()},
                                            {"ZELVO_STUB_RECORD_HERE", ""}});
    }
    fs::path ClientRecord() const { return profile->Root() / "work" / "client-started.json"; }
};

TEST_P(UnwritableProfileTest, StartsTheClientOrShowsTheCrashBoxNamingTheFolderAndTheReason) {
    const Case& c = GetParam();
    PublishClient("1.0.0");
    WriteBootstrap();
    if (c.start != Start::Install) {
        auto install = Start();
        ASSERT_EQ(install->Wait(), 0) << RunOutput();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ClientRecord()); })) << RunOutput();
        StopClients();
        fs::remove(ClientRecord());
    }
    if (c.start == Start::Update) PublishClient("1.1.0");
    MakeUnwritable();
    const auto installedBefore = testing::FilesUnder(Root() / "1.0.0");

    auto launcher = Start();
    const std::string reason = c.folder == Folder::ReadOnly ? "Read-only file system" : "No space left on device";
    if (c.start == Start::Current) {
        EXPECT_EQ(launcher->Wait(), 0) << RunOutput();
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(ClientRecord()); })) << "the client did not start\n" << RunOutput();
        EXPECT_THAT(RunOutput(), ::testing::Not(HasSubstr(kCrashCaption)));
    } else {
        const auto box = WaitForCrashBox();
        ASSERT_TRUE(box) << "no crash box\n" << RunOutput();
        const std::string text = CrashBoxText(*box);
        DismissCrashBox(*box);
        EXPECT_EQ(launcher->Wait(), 255) << RunOutput();
        // The folder the run had to write and why it could not.
        EXPECT_THAT(text, HasSubstr(Root().string())) << text;
        // A full volume: the system's reason, or the room check's, which names what is free, before
        // anything is written.
        if (c.folder == Folder::ReadOnly)
            EXPECT_THAT(text, HasSubstr(reason)) << text;
        else
            EXPECT_THAT(text, ::testing::AnyOf(HasSubstr(reason), HasSubstr("Not enough free space in " + Root().string())))
                << text;
        EXPECT_FALSE(fs::exists(ClientRecord()));
        EXPECT_EQ(testing::FilesUnder(Root() / "1.0.0"), installedBefore) << "the installed release changed";
    }
    // The console has the whole log; the temporary folder too where it can be written.
    const std::string output = RunOutput();
    EXPECT_THAT(output, HasSubstr(" INF] ZelvoChat_Setup ")) << output;
    EXPECT_THAT(output, HasSubstr("exiting with code")) << output;
    if (c.folder == Folder::ReadOnly) {
        const std::string moved = testing::ReadFilesIn(TempFolder() / "ZelvoInstaller" / "logs");
        EXPECT_EQ(moved.find(" [INF] ZelvoChat_Setup "), 30u) << "the run's first line comes first\n" << moved;
        EXPECT_THAT(moved, HasSubstr("[WRN] cannot "));
        EXPECT_THAT(moved, HasSubstr(reason + "; the log continues in " + (TempFolder() / "ZelvoInstaller" / "logs").string()));
        EXPECT_THAT(moved, HasSubstr("exiting with code"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableProfileTest,
                         ::testing::Values(Case{"ReadOnlyInstall", Folder::ReadOnly, Start::Install},
                                           Case{"ReadOnlyCurrentStart", Folder::ReadOnly, Start::Current},
                                           Case{"ReadOnlyUpdate", Folder::ReadOnly, Start::Update},
                                           Case{"FullInstall", Folder::Full, Start::Install},
                                           Case{"FullCurrentStart", Folder::Full, Start::Current},
                                           Case{"FullUpdate", Folder::Full, Start::Update}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
