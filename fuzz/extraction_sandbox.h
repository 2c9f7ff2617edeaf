#pragma once
// One archive unpacked by archive::ExtractArchive into a fresh version folder, <case>/root/1.0.0, with
// the checks that nothing landed anywhere else:
// - while unpacking, every mkdir, rename, chmod, link and symlink the process makes (through
//   the C library, which std::filesystem uses) is checked against the version folder, so a
//   rooted or climbing name is caught wherever on the file system it would land; links are
//   never to be made at all;
// - afterwards the case folder is walked: besides the archive only the version folder holds
//   anything, and in it only plain files and folders, no left-over temporary file.
// The case folder is removed when the sandbox goes.
#include <filesystem>

namespace zelvo::fuzz {

class ExtractionSandbox {
public:
    ExtractionSandbox();
    ~ExtractionSandbox();
    ExtractionSandbox(const ExtractionSandbox&) = delete;
    ExtractionSandbox& operator=(const ExtractionSandbox&) = delete;

    const std::filesystem::path& ArchiveFile() const { return archive_; }
    const std::filesystem::path& VersionFolder() const { return version_; }

    // True when ExtractArchive finished; false when it refused the archive with one of the
    // program's own failures. Any other exception or a broken check is a finding.
    bool Extract() const;

private:
    std::filesystem::path case_, archive_, version_;
};

}  // namespace zelvo::fuzz
