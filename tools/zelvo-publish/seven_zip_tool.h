#pragma once
// The 7-Zip command-line program (7zz) as the packer of release archives.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::publish {

// Throws ArchiveError, saying what to install, when no 7zz is on PATH.
void RequireSevenZip();

// Runs `7zz <args>` (looked up in PATH) in `folder` with a UTF-8 locale, so that it reads and
// stores non-ASCII names whatever the caller's locale is; each piece of its output goes to
// `onOutput` as it comes. Throws ArchiveError with its output when it cannot start or does not
// exit with 0.
void RunSevenZip(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const std::function<void(const std::string&)>& onOutput = {});

}  // namespace zelvo::publish
