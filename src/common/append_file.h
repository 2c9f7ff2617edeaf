#pragma once
// An append-only file descriptor, one file per OS behind this header. Windows opens it
// deny-write, so other processes may read the open log but not write to it. POSIX has no
// mandatory share modes: O_APPEND is the most we can do, and it at least keeps each event
// (one write call) whole if another process appends.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zelvo::logging {

int OpenAppend(const std::filesystem::path& file);  // -1 with errno set on failure
std::uint64_t FileSize(int fd);
long WriteSome(int fd, const char* data, std::size_t size);
void CloseFile(int fd);

}  // namespace zelvo::logging
