#include "update/zelvo_hashing.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/system_error.h"
#include "platform/sha256.h"

namespace zelvo {
namespace {

// Large enough to keep the digest busy, small enough that memory never depends on file size.
constexpr std::size_t kBlockSize = 64 * 1024;

[[noreturn]] void ThrowIo(const char* what, const std::filesystem::path& file, int error) {
    throw IoError(fmt::format("Cannot {} file for hashing: {}: {}", what, file.string(),
                              CrtFileErrorText(error)));
}

std::string LowerHex(const unsigned char* bytes, unsigned size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (unsigned i = 0; i < size; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::string ZelvoHashing::ComputeSha256Async(const std::filesystem::path& file) {
    // Read-only and unlocked, so other readers (a parallel check of the same file) are fine.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);  // our block buffer is the only copy
    errno = 0;
    in.open(file, std::ios::binary);
    if (!in.is_open()) ThrowIo("open", file, errno);

    platform::Sha256 digest;

    auto buffer = std::make_unique<char[]>(kBlockSize);
    for (;;) {
        errno = 0;
        std::streamsize got = 0;
        try {
            got = in.rdbuf()->sgetn(buffer.get(), kBlockSize);
        } catch (const std::ios_base::failure&) {
            ThrowIo("read", file, errno);  // e.g. the path is a folder
        }
        if (got > 0) digest.Update(buffer.get(), static_cast<std::size_t>(got));
        if (got < static_cast<std::streamsize>(kBlockSize)) {
            // A short read is the end of the file, unless the read itself failed.
            if (errno != 0) ThrowIo("read", file, errno);
            break;
        }
    }

    const platform::Sha256::Digest sum = digest.Final();
    return LowerHex(sum.data(), static_cast<unsigned>(sum.size()));
}

}  // namespace zelvo
