// The download phase's hash questions: does a package need fetching, did it arrive intact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "update/steps/package_integrity.h"

namespace zelvo {
namespace {
using testing::ProfileTest;
using testing::WriteFile;
using ::testing::HasSubstr;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The same digest as kAbc in upper case; the code under test compares text, so it counts as a
// different hash.
constexpr const char* kAbcUpper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Pkg() and PutPackageFile() use the same path, so a test controls whether the planned package is
// present and what it holds.
class IntegrityTest : public ProfileTest {
protected:
    PackagePlan Pkg(const std::string& hash) const {
        return PackagePlan{"client.7z", ctx->folders.PackagesFolder() / "client.7z", "https://dist.test/client.7z", hash, {}, {}, {}};
    }
    void PutPackageFile(const std::string& content) { WriteFile(ctx->folders.PackagesFolder() / "client.7z", content); }
};

// True means the package must be fetched. An intact file is fetched again if the expected hash
// differs only in case or is empty.
TEST_F(IntegrityTest, HasNeedToUpdateComparesTheFileExactly) {
    EXPECT_TRUE(HasNeedToUpdate(Pkg(kAbc)));  // no file yet
    PutPackageFile("abc");
    EXPECT_FALSE(HasNeedToUpdate(Pkg(kAbc)));
    EXPECT_TRUE(HasNeedToUpdate(Pkg(kAbcUpper)));
    EXPECT_TRUE(HasNeedToUpdate(Pkg("")));  // the manifest gave none
}

TEST_F(IntegrityTest, VerifyPackageFailsNamingThePackage) {
    // Turns the outcome into text: empty when the check passes, otherwise the message. Only
    // IntegrityError is caught, so any other exception fails the test.
    auto failure = [&](const PackagePlan& pkg) -> std::string {
        try {
            VerifyPackage(pkg);
        } catch (const IntegrityError& e) {
            return e.what();
        }
        return "";
    };
    // A file that never arrived is reported as IntegrityError too, not as IoError.
    EXPECT_THAT(failure(Pkg(kAbc)), HasSubstr("client.7z"));  // missing
    PutPackageFile("abc");
    EXPECT_EQ(failure(Pkg(kAbc)), "");
    EXPECT_THAT(failure(Pkg(kAbcUpper)), HasSubstr("client.7z"));
}

}  // namespace
}  // namespace zelvo
