// The download phase's hash questions: does a package need fetching, did it arrive intact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "fixtures/temp_profile.h"
#include "update/download_manager.h"
#include "update/zelvo_archive.h"

namespace zelvo {
namespace {
using testing::ProfileTest;
using testing::WriteFile;
using ::testing::HasSubstr;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcUpper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

class IntegrityTest : public ProfileTest {
protected:
    DownloadManager Manager() const { return DownloadManager(*ctx, GlobalConfig{}, UpdateManifest{}); }
    static UpdatePackage Pkg(std::optional<std::string> hash) { return {"client.7z", std::nullopt, hash, std::nullopt}; }
    void PutPackageFile(const std::string& content) { WriteFile(ctx->folders.PackagesFolder() / "client.7z", content); }
};

TEST_F(IntegrityTest, HasNeedToUpdateComparesTheFileExactly) {
    EXPECT_TRUE(Manager().HasNeedToUpdate(Pkg(kAbc)));  // no file yet
    EXPECT_EQ(ZelvoArchive::Package(ctx->folders, Pkg(kAbc)).archiveFile, ctx->folders.PackagesFolder() / "client.7z");
    PutPackageFile("abc");
    EXPECT_FALSE(Manager().HasNeedToUpdate(Pkg(kAbc)));
    EXPECT_TRUE(Manager().HasNeedToUpdate(Pkg(kAbcUpper)));
    EXPECT_TRUE(Manager().HasNeedToUpdate(Pkg(std::nullopt)));
}

TEST_F(IntegrityTest, VerifyPackageFailsNamingThePackageAndReportsNothing) {
    int reports = 0;
    const DownloadManager::DoStatus doStatus = [&](const DownloadProgressWithNameArgs&) { ++reports; };
    auto failure = [&](const UpdatePackage& pkg) -> std::string {
        try {
            Manager().VerifyPackage(pkg, doStatus);
        } catch (const IntegrityError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_THAT(failure(Pkg(kAbc)), HasSubstr("client.7z"));  // missing
    PutPackageFile("abc");
    EXPECT_EQ(failure(Pkg(kAbc)), "");
    EXPECT_THAT(failure(Pkg(kAbcUpper)), HasSubstr("client.7z"));
    EXPECT_EQ(reports, 0);
}

TEST_F(IntegrityTest, NameOutsideThePackagesFolderIsRefusedBeforeAnyRead) {
    WriteFile(ctx->folders.RootFolder() / "evil.7z", "abc");
    const UpdatePackage evil{"../evil.7z", std::nullopt, kAbc, std::nullopt};
    EXPECT_THROW(Manager().HasNeedToUpdate(evil), ZelvoError);
    EXPECT_THROW(Manager().VerifyPackage(evil, [](const DownloadProgressWithNameArgs&) {}), ZelvoError);
}

}  // namespace
}  // namespace zelvo
