/*
 * POSIX calls that open a file and push its data and its folder's entries to disk.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/durable_file.h"

namespace zelvo::platform {

std::FILE* OpenForWriting(const std::filesystem::path& file) { return std::fopen(file.c_str(), "wb"); }

// fflush must come first: fsync sees only what has left the stdio buffer.
bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0; }

void FlushFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace zelvo::platform
