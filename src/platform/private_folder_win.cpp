/*
 * Creates the folder without touching its access list, and checks only that a file is a regular
 * one.
 */
#include <system_error>

#include "common/errors.h"
#include "platform/file_operations.h"
#include "platform/private_folder.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

void EnsurePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    CreateFolders(folder, ec);
    if (ec) throw IoError("cannot create " + folder.string() + ": " + ec.message());
}

void RequirePrivateFile(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused; a missing or unreadable
    // path is not a regular file either and gets the same message.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        throw IoError("refused " + file.string() + ": not a plain file");
}

}  // namespace zelvo::platform
