#pragma once
// Where the running launcher lives, relative to the installation's root folder.
#include <filesystem>

namespace zelvo {

// True when `file` lies inside `root`: whole path components are compared, so a sibling such
// as ".zelvo-chat-old" does not count as inside ".zelvo-chat".
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& root);

// The running program `self` is the installation's launcher: inside `root`, symbolic links
// resolved on both sides (/proc/self/exe is already resolved).
bool RunsFromRootFolder(const std::filesystem::path& self, const std::filesystem::path& root);

}  // namespace zelvo
