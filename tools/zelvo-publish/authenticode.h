#pragma once
// Authenticode signing of the Windows launcher with osslsigncode, so that Windows names the
// vendor instead of warning about an unknown publisher.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvo::publish {

struct CodeSigning {
    std::filesystem::path certificate;        // PEM certificate (chain) of the code-signing key
    std::filesystem::path key;                // its PEM private key
    std::optional<std::string> timestampUrl;  // RFC 3161 time-stamping authority
    std::string description = "Zelvo Chat Setup";
    std::string tool = "osslsigncode";        // looked up in PATH unless a path is given
};

// Writes the signed copy of the PE file `in` to `out` (replaced when present). Throws with the
// tool's output when signing fails.
void SignAuthenticode(const CodeSigning& signing, const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace zelvo::publish
