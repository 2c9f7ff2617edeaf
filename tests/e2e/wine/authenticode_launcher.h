#pragma once
// The stripped Windows launcher Authenticode-signed the way zelvo-publish signs it, and
// osslsigncode's check of a signed file.
#include <filesystem>

#include "fixtures/code_signing.h"
#include "platform/process.h"

namespace zelvo::e2e {

// Writes the published launcher of the Windows build, signed with `cert`, to `out`.
void SignPublishedLauncher(const testing::CodeSigningCertificate& cert, const std::filesystem::path& out);

// `osslsigncode verify` of `file` against the certificate's CA (exit code 0: the signature holds).
platform::ProcessResult VerifyAuthenticode(const std::filesystem::path& file, const testing::CodeSigningCertificate& cert);

}  // namespace zelvo::e2e
