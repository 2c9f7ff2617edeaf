#pragma once
// Renaming, removing, copying files and making folders, with the system's own reason in the
// error code (common/system_error.h). The Windows backend calls the Win32 API itself: mingw's
// std::filesystem words a file held open by another process as "Input/output error".
#include <filesystem>
#include <system_error>

namespace zelvo::platform {

// Renames `from` to `to` in one step, replacing a file at `to`.
void RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Removes a file, a link or an empty folder; false (and no error) when there is none.
bool RemoveFile(const std::filesystem::path& path, std::error_code& ec);

// Makes `folder` and the folders above it that are missing; no error when it is a folder already.
void CreateFolders(const std::filesystem::path& folder, std::error_code& ec);

// Copies the content of `from` to `to`; a file at `to` is replaced only when `overwrite`.
void CopyFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite,
              std::error_code& ec);

}  // namespace zelvo::platform
