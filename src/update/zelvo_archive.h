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
    // Unpacks every file entry into `dir`, refusing entries that would land outside it. Link
    // and device entries are skipped with a warning, never created. Each entry is written
    // under a temporary name and renamed once it has been unpacked completely, so a failing
    // entry leaves no file behind and an existing file is replaced as a whole. Blocks until done.
    void ExtractTo(const std::filesystem::path& dir) const;

    bool operator==(const ZelvoArchive&) const = default;
};

std::string ToString(const ZelvoArchive& v);

}  // namespace zelvo
