#include "platform/file_operations.h"

#include <windows.h>

#include "common/system_error.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

std::error_code SystemError(DWORD error) { return {static_cast<int>(error), SystemErrorCategory()}; }
std::error_code LastError() { return SystemError(GetLastError()); }

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool IsFolder(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 0 when `folder` was made or is a folder already (made meanwhile by someone else, or a drive's
// root, which refuses to be made), else the error.
DWORD MakeFolder(const fs::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return 0;
    const DWORD error = GetLastError();
    return (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && IsFolder(folder) ? 0 : error;
}

}  // namespace

void RenameFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) ec = LastError();
}

bool RemoveFile(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!IsMissing(GetLastError())) ec = LastError();
        return false;
    }
    // A link to a folder is a folder entry: RemoveDirectoryW removes the link, not its target.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (removed) return true;
    if (!IsMissing(GetLastError())) ec = LastError();  // gone meanwhile: not ours to report
    return false;
}

void CreateFolders(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    DWORD error = MakeFolder(folder);
    const fs::path parent = folder.parent_path();
    if (error == ERROR_PATH_NOT_FOUND && !parent.empty() && parent != folder) {
        CreateFolders(parent, ec);
        if (ec) return;
        error = MakeFolder(folder);
    }
    if (error) ec = SystemError(error);
}

void CopyFileTo(const fs::path& from, const fs::path& to, bool overwrite, std::error_code& ec) {
    ec.clear();
    if (!CopyFileW(from.c_str(), to.c_str(), overwrite ? FALSE : TRUE)) ec = LastError();
}

}  // namespace zelvo::platform
