#include "update/zelvo_hashing.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "common/errors.h"

namespace zelvo {
namespace {

// Large enough to keep the digest busy, small enough that memory never depends on file size.
constexpr std::size_t kBlockSize = 64 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void ThrowIo(const char* what, const std::filesystem::path& file, int error) {
    throw IoError(fmt::format("Cannot {} file for hashing: {}: {}", what, file.string(),
                              error ? std::strerror(error) : "unknown error"));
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

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ZelvoError("Cannot start a SHA-256 digest");

    auto buffer = std::make_unique<char[]>(kBlockSize);
    for (;;) {
        errno = 0;
        std::streamsize got = 0;
        try {
            got = in.rdbuf()->sgetn(buffer.get(), kBlockSize);
        } catch (const std::ios_base::failure&) {
            ThrowIo("read", file, errno);  // e.g. the path is a folder
        }
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1)
            throw ZelvoError("SHA-256 digest update failed");
        if (got < static_cast<std::streamsize>(kBlockSize)) {
            // A short read is the end of the file, unless the read itself failed.
            if (errno != 0) ThrowIo("read", file, errno);
            break;
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) throw ZelvoError("SHA-256 digest failed");
    return LowerHex(digest, size);
}

}  // namespace zelvo
