/*
 * The append descriptor on the Windows C runtime, opened in binary mode so that line breaks reach
 * the file unchanged.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/append_file.h"

namespace zelvo::logging {

int OpenAppend(const std::filesystem::path& file) {
    int fd = -1;
    // _wsopen_s returns its error code, which callers expect in errno.
    errno = _wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                      _SH_DENYWR, _S_IREAD | _S_IWRITE);
    return fd;
}

std::uint64_t FileSize(int fd) { return static_cast<std::uint64_t>(_filelengthi64(fd)); }

long WriteSome(int fd, const char* data, std::size_t size) {
    // _write takes an unsigned count and returns an int, so a larger buffer ends as a short write.
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

void CloseFile(int fd) { _close(fd); }

}  // namespace zelvo::logging
