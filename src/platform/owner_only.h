#pragma once
// Folders and files that only the current user may read or change, whatever the process's
// umask: the installation root, the key store and the accepted-serials record. Another local
// user who could rewrite them could lower an accepted serial or plant a release.
// POSIX: folders 0700, files 0600 (an existing one of this user is narrowed to that).
// Windows: a protected ACL that grants the current user alone full control (nothing inherited).
#include <filesystem>

namespace zelvo::platform {

// Creates `folder` (and missing parents, as the system makes them) when it is missing, then
// makes it the user's alone. Throws IoError naming the folder.
void EnsureOwnerOnlyFolder(const std::filesystem::path& folder);

// Makes an existing file the user's alone. Throws IoError naming the file.
void RestrictToOwner(const std::filesystem::path& file);

}  // namespace zelvo::platform
