#include "common/file_copy.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/errors.h"
#include "common/system_error.h"
#include "common/text.h"

namespace zelvo {
namespace fs = std::filesystem;

std::string FileFailureText(int error, const fs::path& path) {
    const std::string reason = error ? CrtFileErrorText(error) : "the system reported no reason";
    return fmt::format("{}: {}", reason, text::PathText(path));
}

void CopyFileContent(const fs::path& from, const fs::path& to) {
    // errno is read right after the call that failed: the streams keep only a failure bit.
    errno = 0;
    std::ifstream in(from, std::ios::binary);
    if (!in) throw IoError(FileFailureText(errno, from));
    errno = 0;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) throw IoError(FileFailureText(errno, to));
    std::array<char, 1 << 16> buffer;
    while (in) {
        errno = 0;
        in.read(buffer.data(), buffer.size());
        if (in.bad()) throw IoError(FileFailureText(errno, from));
        errno = 0;
        if (in.gcount() > 0 && !out.write(buffer.data(), in.gcount())) throw IoError(FileFailureText(errno, to));
    }
    errno = 0;
    out.close();  // the last buffered bytes reach the file here
    if (out.fail()) throw IoError(FileFailureText(errno, to));
}

}  // namespace zelvo
