#include "platform/file_operations.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

void RenameFile(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

bool RemoveFile(const fs::path& path, std::error_code& ec) {
    const bool removed = fs::remove(path, ec);
    // A path below a file names nothing, as a missing one does.
    if (ec == std::errc::not_a_directory) ec.clear();
    return removed;
}

void CreateFolders(const fs::path& folder, std::error_code& ec) {
    fs::create_directories(folder, ec);
    // A folder made at the same moment by another thread is no failure.
    std::error_code isFolder;
    if (ec && fs::is_directory(folder, isFolder)) ec.clear();
}

void CopyFileTo(const fs::path& from, const fs::path& to, bool overwrite, std::error_code& ec) {
    fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
}

}  // namespace zelvo::platform
