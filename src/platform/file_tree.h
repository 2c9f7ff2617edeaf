#pragma once
// Walking and removing a folder tree at any path length. std::filesystem of mingw's libstdc++
// cannot: its directory iterators stop early or fail past 260 characters and its remove_all
// fails on extended-length paths, so the Windows backend lists folders itself.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace zelvo::platform {

// An item below a folder that is not itself a folder that is walked into.
struct TreeFile {
    std::filesystem::path path;
    std::uintmax_t size = 0;  // bytes of a regular file; 0 for a link
    bool link = false;        // a symbolic link or other reparse point, never followed
};

// Calls `visit` for every file and link below `folder`, in no particular order. Nothing for a
// missing folder. Throws IoError naming the folder that cannot be listed.
void ForEachFileInTree(const std::filesystem::path& folder, const std::function<void(const TreeFile&)>& visit);

// Removes `folder` with everything below it; links are removed, not followed. Nothing for a
// missing folder. What is marked read-only is made writable first (POSIX: a folder without its
// owner's write or search bit, which keeps its entries; Windows: FILE_ATTRIBUTE_READONLY).
// Throws FileInUseError naming the item another process holds (Windows: open without delete
// sharing, a running program, a file whose deletion waits for its last handle), IoError naming
// the item and the reason for any other failure.
void RemoveTree(const std::filesystem::path& folder);

}  // namespace zelvo::platform
