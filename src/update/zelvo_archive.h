#pragma once
// One package file: its hash, the comparison with an expected hash, and safe 7z unpacking.
#include <filesystem>
#include <string>

#include "documents/update_manifest.h"

namespace zelvo {

struct ZelvoArchive {
    std::filesystem::path archiveFile;

    bool Exist() const;
    static ZelvoArchive Package(const UpdatePackage& pkg);
    std::string GetHashAsync() const;
    // False without reading when the file is missing; exact comparison otherwise.
    bool IsEqualAsync(const std::string& hash) const;
    // Unpacks every file entry into `dir` with the path checks; links are written as plain
    // files or skipped, never created as links. Blocks until done.
    void ExtractTo(const std::filesystem::path& dir) const;

    bool operator==(const ZelvoArchive&) const = default;
};

std::string ToString(const ZelvoArchive& v);

}  // namespace zelvo
