#pragma once
// One package file: its hash, the comparison with an expected hash, and safe 7z unpacking.
#include <filesystem>
#include <string>

#include "config/zelvo_folders.h"
#include "documents/update_manifest.h"

namespace zelvo {

struct ZelvoArchive {
    std::filesystem::path archiveFile;

    bool Exist() const;
    static ZelvoArchive Package(const ZelvoFolders& folders, const UpdatePackage& pkg);
    std::string GetHashAsync() const;
    // False without reading when the file is missing; exact comparison otherwise.
    bool IsEqualAsync(const std::string& hash) const;
    // Unpacks every file entry into `dir` (archive::ExtractArchive, whose header says how).
    // On a runner of its own: the engine unpacks a release through UnpackPackages.
    void ExtractTo(const std::filesystem::path& dir) const;

    bool operator==(const ZelvoArchive&) const = default;
};

std::string ToString(const ZelvoArchive& v);

}  // namespace zelvo
