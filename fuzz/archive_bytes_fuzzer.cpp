// Raw 7z bytes through archive::ExtractArchive into a fresh version folder (ExtractionSandbox).
// The two checksums of the signature header are set right before unpacking, so mutations of
// the header reach the entry list instead of stopping at the checksum test; a damaged
// checksum is one line of the reader and needs no fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <lzma.h>

#include "extraction_sandbox.h"
#include "fuzz_support.h"

namespace {

std::uint32_t Crc32(const char* data, std::size_t size) {
    return lzma_crc32(reinterpret_cast<const std::uint8_t*>(data), size, 0);
}

template <class T>
T LoadLe(const std::string& s, std::size_t at) {
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

void StoreLe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Signature header: magic (6), version (2), start-header CRC (4) over the next 20 bytes:
// next-header offset (8), size (8) and CRC (4); the next header starts 32 + offset bytes in.
void FixChecksums(std::string& archive) {
    constexpr std::size_t kSignatureSize = 32;
    if (archive.size() < kSignatureSize || std::memcmp(archive.data(), "7z\xBC\xAF\x27\x1C", 6) != 0) return;
    const std::uint64_t offset = LoadLe<std::uint64_t>(archive, 12);
    const std::uint64_t size = LoadLe<std::uint64_t>(archive, 20);
    const std::uint64_t room = archive.size() - kSignatureSize;
    if (offset <= room && size <= room - offset)
        StoreLe32(archive, 28, Crc32(archive.data() + kSignatureSize + offset, size));
    StoreLe32(archive, 8, Crc32(archive.data() + 12, 20));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelvo::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string archive(reinterpret_cast<const char*>(data), size);
    FixChecksums(archive);
    zelvo::fuzz::ExtractionSandbox sandbox;
    zelvo::fuzz::WriteBytes(sandbox.ArchiveFile(), archive);
    sandbox.Extract();
    return 0;
}
