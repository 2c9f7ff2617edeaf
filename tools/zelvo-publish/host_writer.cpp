#include "host_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
    throw IoError("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

// Writes all of `data`, retrying short writes; false with errno set otherwise.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates `file` with `mode` exactly (not reduced by the umask), fills it through `fill` and
// removes it again when that fails.
template <class Fill>
void CreateFile(const fs::path& file, fs::perms mode, Fill fill) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail("create", file, errno);
    int error = fill(fd) ? 0 : errno;
    if (!error && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(file.c_str());
        Fail("write", file, error);
    }
}

}  // namespace

void DiskWriter::MakeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) Fail("create the folder", folder, errno);
}

void DiskWriter::WriteFile(const fs::path& file, std::string_view content, fs::perms mode) {
    CreateFile(file, mode, [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

void DiskWriter::CopyFile(const fs::path& from, const fs::path& to, fs::perms mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("read", from, errno);
    int readError = 0;
    try {
        CreateFile(to, mode, [&](int fd) {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n == 0) return true;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    readError = errno;
                    return false;
                }
                if (!WriteAll(fd, buffer, static_cast<std::size_t>(n))) return false;
            }
        });
    } catch (...) {
        ::close(in);
        if (readError) Fail("read", from, readError);
        throw;
    }
    ::close(in);
}

void DiskWriter::Link(const fs::path& existing, const fs::path& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) Fail("keep a copy of " + existing.string() + " as", link, errno);
}

void DiskWriter::Rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("move " + from.string() + " to", to, errno);
}

std::optional<std::string> DiskWriter::Remove(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return "cannot remove " + path.string() + ": " + ec.message();
    return std::nullopt;
}

std::optional<std::string> DiskWriter::MoveBack(const fs::path& from, const fs::path& to) noexcept {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return "cannot move " + from.string() + " back to " + to.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

HostWriter& Disk() {
    static DiskWriter disk;
    return disk;
}

}  // namespace zelvo::publish
