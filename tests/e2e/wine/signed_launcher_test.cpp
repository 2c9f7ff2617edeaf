// The published Windows launcher, stripped and Authenticode-signed the way zelvo-publish signs
// it, installs under Wine and copies itself, signature and all, into the installation.
#include <gtest/gtest.h>

#include "authenticode_launcher.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;

class WineSignedLauncherTest : public WineLauncherTest {};

TEST_F(WineSignedLauncherTest, SignedPublishedLauncherInstallsAndKeepsItsSignature) {
    const auto cert = testing::MakeCodeSigningCertificate(profile->Root() / "codesign");
    const fs::path signedLauncher = profile->Root() / "signed/ZelvoChat_Setup.exe";
    SignPublishedLauncher(cert, signedLauncher);
    const auto signature = VerifyAuthenticode(signedLauncher, cert);
    ASSERT_EQ(signature.exitCode, 0) << signature.standardOutput << signature.standardError;

    // The download folder's setup program (the fixture's copy) becomes the signed one.
    fs::copy_file(signedLauncher, SetupProgram(), fs::copy_options::overwrite_existing);
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    ASSERT_FALSE(WaitForClientRecord().is_null()) << RunOutput();

    EXPECT_TRUE(fs::exists(Root() / "1.0.0/zelvo-chat-stub.exe"));
    EXPECT_EQ(ReadFile(Root() / "ZelvoChat.exe"), ReadFile(signedLauncher));
    EXPECT_EQ(VerifyAuthenticode(Root() / "ZelvoChat.exe", cert).exitCode, 0);
}

}  // namespace
}  // namespace zelvo::e2e
