/*
 * Thin wrappers over the POSIX calls: errno stays as the system set it, and a short write is
 * returned to the caller, not retried.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/append_file.h"

namespace zelvo::logging {

int OpenAppend(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// A failed fstat gives 0, the same as an empty file.
std::uint64_t FileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

long WriteSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

void CloseFile(int fd) { ::close(fd); }

}  // namespace zelvo::logging
