#pragma once
// Free space of the volume that holds a path.
#include <cstdint>
#include <filesystem>

namespace zelvo::platform {

// Bytes this user may still write on the volume of `path`; a path that does not exist yet is
// looked up through its nearest existing folder. Throws IoError naming the path and the reason.
std::uint64_t FreeDiskSpace(const std::filesystem::path& path);

}  // namespace zelvo::platform
