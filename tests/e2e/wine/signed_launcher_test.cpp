// The published Windows launcher, stripped and Authenticode-signed the way zelvo-publish signs
// it, installs under Wine and copies itself, signature and all, into the installation.
#include <gtest/gtest.h>

#include "fixtures/code_signing.h"
#include "launcher_artefact.h"
#include "platform/process.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;

class WineSignedLauncherTest : public WineLauncherTest {};

TEST_F(WineSignedLauncherTest, SignedPublishedLauncherInstallsAndKeepsItsSignature) {
    const auto cert = testing::MakeCodeSigningCertificate(profile->Root() / "codesign");
    publish::LauncherOptions options;
    options.codeSigning = publish::CodeSigning{cert.certFile, cert.keyFile};
    const fs::path signedLauncher = profile->Root() / "signed/ZelvoChat_Setup.exe";
    publish::PrepareLauncher(ZELVO_WIN_PUBLISHED_LAUNCHER, signedLauncher, options, [](const std::string&) {});
    auto verify = [&](const fs::path& file) {
        return platform::RunAndWait({"osslsigncode", {"verify", "-CAfile", cert.caFile.string(), "-in", file.string()}, {}});
    };
    const auto signature = verify(signedLauncher);
    ASSERT_EQ(signature.exitCode, 0) << signature.standardOutput << signature.standardError;

    // The download folder's setup program (the fixture's copy) becomes the signed one.
    fs::copy_file(signedLauncher, profile->Home() / "Downloads/ZelvoChat_Setup.exe", fs::copy_options::overwrite_existing);
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    ASSERT_FALSE(WaitForClientRecord().is_null()) << RunOutput();

    EXPECT_TRUE(fs::exists(Root() / "1.0.0/zelvo-chat-stub.exe"));
    EXPECT_EQ(ReadFile(Root() / "ZelvoChat.exe"), ReadFile(signedLauncher));
    EXPECT_EQ(verify(Root() / "ZelvoChat.exe").exitCode, 0);
}

}  // namespace
}  // namespace zelvo::e2e
