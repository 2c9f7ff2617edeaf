#pragma once
// The reader for every method and filter that the parallel LZMA2 reader does not take:
// libarchive, one entry after another.
#include <filesystem>
#include <vector>

namespace zelvo::archive {

// Unpacks `archiveFile` into `dir`, writing entry i (in archive order) only when `write[i]`
// is true; entries beyond `write` are written. Links and device entries are skipped with a
// warning; each file goes through a part file that only a complete entry renames.
void ExtractWithLibarchive(const std::filesystem::path& archiveFile, const std::filesystem::path& dir,
                           const std::vector<bool>& write);

}  // namespace zelvo::archive
