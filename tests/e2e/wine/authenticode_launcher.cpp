/*
 * Signs the published launcher through the publisher's own PrepareLauncher, and has the separate
 * osslsigncode tool check a signed file.
 */
#include "authenticode_launcher.h"

#include "launcher_artefact.h"

namespace zelvo::e2e {

void SignPublishedLauncher(const testing::CodeSigningCertificate& cert, const std::filesystem::path& out) {
    publish::LauncherOptions options;
    options.codeSigning = publish::CodeSigning{cert.certFile, cert.keyFile};
    publish::PrepareLauncher(ZELVO_WIN_PUBLISHED_LAUNCHER, out, options, [](const std::string&) {});
}

platform::ProcessResult VerifyAuthenticode(const std::filesystem::path& file, const testing::CodeSigningCertificate& cert) {
    // The chain must lead to the test's own CA; callers have to check exitCode themselves.
    return platform::RunAndWait({"osslsigncode", {"verify", "-CAfile", cert.caFile.string(), "-in", file.string()}, {}});
}

}  // namespace zelvo::e2e
