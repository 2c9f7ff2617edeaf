/*
 * Signs a PE file by running the configured signing tool on it, after checking that the
 * certificate and key are files. The old output is removed before the tool reads its input, so
 * `in` and `out` must be different files.
 */
#include "authenticode.h"

#include "common/errors.h"
#include "external_tool.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

void SignAuthenticode(const CodeSigning& signing, const fs::path& in, const fs::path& out) {
    for (const auto& [what, file] : {std::pair{"certificate", &signing.certificate}, std::pair{"key", &signing.key}})
        if (!fs::is_regular_file(*file)) throw InvalidDataError(std::string("code-signing ") + what + " is not a file: " + file->string());
    std::error_code ec;
    fs::remove(out, ec);  // osslsigncode refuses to write over an existing file
    // SHA-256 digest: SHA-1 Authenticode signatures are no longer trusted by Windows.
    std::vector<std::string> args{"sign", "-certs", signing.certificate.string(), "-key", signing.key.string(),
                                  "-h", "sha256", "-n", signing.description};
    if (signing.timestampUrl) args.insert(args.end(), {"-ts", *signing.timestampUrl});
    args.insert(args.end(), {"-in", in.string(), "-out", out.string()});
    try {
        RunTool(signing.tool, args);
    } catch (const std::exception&) {
        // Takes away whatever the failed run left, so that no partial file at `out` can pass for a
        // signed one.
        fs::remove(out, ec);
        ThrowNested<InvalidDataError>("cannot Authenticode-sign " + in.string());
    }
}

}  // namespace zelvo::publish
