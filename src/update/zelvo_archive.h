#pragma once
// One package file: its hash, the comparison with an expected hash, and safe 7z unpacking.
#include <filesystem>
#include <string>
#include <vector>

#include "common/task_runner.h"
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
    // Unpacks every file entry into `dir`, refusing entries that would land outside it; the
    // blocks of an LZMA2 folder decode side by side (see package_unpack.h). Link
    // and device entries are skipped with a warning, never created. Each entry is written
    // under a temporary name and renamed once it has been unpacked completely, so a failing
    // entry leaves no file behind and an existing file is replaced as a whole. Blocks until done.
    // On a runner of its own: the engine unpacks a release through UnpackPackages.
    void ExtractTo(const std::filesystem::path& dir) const;

    bool operator==(const ZelvoArchive&) const = default;
};

std::string ToString(const ZelvoArchive& v);

// Unpacks `archiveFile` with libarchive, one entry after another, writing entry i (in archive
// order) only when `write[i]` is true; entries beyond `write` are written. The reader for
// every method and filter that the parallel LZMA2 reader does not take.
void ExtractWithLibarchive(const std::filesystem::path& archiveFile, const std::filesystem::path& dir,
                           const std::vector<bool>& write);

}  // namespace zelvo
