/*
 * Splits an LZMA2 stream into blocks that each begin with a dictionary reset, so that a block can
 * be decoded without the ones before it. ScanLzma2Blocks reads the chunk headers, seeks over the
 * data between them, and adds up the sizes to compare them with the stated totals. It starts at
 * the stream's current position and leaves it just past the last header bytes read, so a caller
 * must seek before reading a block.
 */
#include "archive/detail/lzma2_blocks.h"

#include <fmt/format.h>

#include "common/errors.h"

namespace zelvo::archive {
namespace {

[[noreturn]] void Bad(std::uint64_t at, const std::string& why) {
    throw ArchiveError(fmt::format("the LZMA2 stream is damaged at byte {}: {}", at, why));
}

}  // namespace

// Chunk header, first byte `control`:
//   0x00              end of stream
//   0x01 / 0x02       stored chunk with / without dictionary reset; 2 bytes: size - 1
//   0x80 | r<<5 | u   LZMA chunk, r = reset level (3: dictionary reset), u = bits 16-20 of
//                     unpacked size - 1; then 2 bytes unpacked size - 1 (low bits), 2 bytes
//                     packed size - 1, and a properties byte when r >= 2.
std::vector<Lzma2Block> ScanLzma2Blocks(std::istream& in, std::uint64_t packedSize, std::uint64_t unpackSize) {
    std::vector<Lzma2Block> blocks;
    const std::streamoff base = in.tellg();
    std::uint64_t at = 0, out = 0;
    for (;;) {
        if (at >= packedSize) Bad(at, "the stream has no end mark");
        unsigned char h[6] = {};
        const std::uint64_t headerLeft = packedSize - at;
        // Near the end fewer than six bytes may remain; the rest of `h` stays zero, and the size
        // check below rejects a header that does not fit.
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(6, headerLeft));
        in.seekg(base + static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(h), wanted);
        if (in.gcount() != wanted) Bad(at, "cannot read the stream");
        const std::uint8_t control = h[0];
        if (control == 0x00) {
            // The last block stops short of the end mark, so its decoder has to be given one.
            if (!blocks.empty()) blocks.back().packedSize = at - blocks.back().packedOffset;
            break;
        }
        std::uint64_t headerSize, dataSize, chunkOut;
        bool dictionaryReset;
        if (control == 0x01 || control == 0x02) {
            headerSize = 3;
            dataSize = chunkOut = ((h[1] << 8) | h[2]) + 1u;
            dictionaryReset = control == 0x01;
        } else if (control >= 0x80) {
            const unsigned reset = (control >> 5) & 3;
            headerSize = reset >= 2 ? 6 : 5;
            // Bytes E0 00 FF 00 7F give reset level 3, 256 unpacked and 128 packed bytes; with the
            // 6-byte header the next chunk starts 134 bytes further on.
            chunkOut = ((std::uint64_t(control & 0x1F) << 16) | (h[1] << 8) | h[2]) + 1;
            dataSize = ((h[3] << 8) | h[4]) + 1u;
            dictionaryReset = reset == 3;
        } else {
            Bad(at, fmt::format("invalid chunk type 0x{:02x}", control));
        }
        if (headerSize > headerLeft || dataSize > headerLeft - headerSize) Bad(at, "a chunk runs past the end of the stream");
        // This also guarantees that blocks.back() exists when the sizes are added below.
        if (blocks.empty() && !dictionaryReset) Bad(at, "the stream does not start with a dictionary reset");
        if (dictionaryReset) {
            if (!blocks.empty()) blocks.back().packedSize = at - blocks.back().packedOffset;
            blocks.push_back(Lzma2Block{at, 0, out, 0});
        }
        blocks.back().unpackSize += chunkOut;
        out += chunkOut;
        if (out > unpackSize) Bad(at, fmt::format("the chunks decode to more than the folder's {} bytes", unpackSize));
        at += headerSize + dataSize;
    }
    if (!in) Bad(at, "cannot read the stream");
    if (out != unpackSize) Bad(at, fmt::format("the chunks decode to {} bytes, the folder states {}", out, unpackSize));
    return blocks;
}

}  // namespace zelvo::archive
