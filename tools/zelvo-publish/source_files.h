#pragma once
// The client files of a release as the tool reads them from the vendor's folder.
#include <filesystem>
#include <vector>

namespace zelvo::publish {

// Every regular file under `source`, relative to it, sorted by name. Throws IoError naming
// the folder that cannot be read and why, and InvalidDataError for links, for names Windows
// cannot hold and for two paths that differ only in letter case.
std::vector<std::filesystem::path> ListSourceFiles(const std::filesystem::path& source);

// Fills `view` (a new folder) with the files of `source`: the same bytes, with a fixed mode
// (0755 when the file has any execute bit, else 0644), so that what an archive stores does
// not depend on the umask the files were made with. Hard links where the mode already fits,
// copies otherwise.
void MakeFixedModeView(const std::filesystem::path& source, const std::vector<std::filesystem::path>& files,
                       const std::filesystem::path& view);

}  // namespace zelvo::publish
