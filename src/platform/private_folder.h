#pragma once
// A folder (and the files in it) that only the current user can change, for what the program
// writes into the temporary folder and later loads as code. POSIX: created 0700; a folder or
// file owned by another user, writable by group or others, or a symbolic link is refused with
// IoError, since whoever can change it could plant a library. Windows: the temporary
// folder is already the user's own (its ACL), so the folder is only created.
#include <filesystem>

namespace zelvo::platform {

// Creates `folder` (and missing parents) when it is missing; then checks it as above.
void EnsurePrivateFolder(const std::filesystem::path& folder);

// Checks an existing file as above; throws IoError when it is missing.
void RequirePrivateFile(const std::filesystem::path& file);

}  // namespace zelvo::platform
