#pragma once
// The independently decodable stretches of an LZMA2 stream. LZMA2 is a sequence of chunks,
// each with a small header stating its sizes; a chunk that resets the dictionary starts a
// stretch that needs nothing before it. 7zz (and zelvo-publish) reset the dictionary at a
// fixed block size, so a large folder splits into blocks that decode side by side.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

namespace zelvo::archive {

struct Lzma2Block {
    std::uint64_t packedOffset = 0;  // from the start of the LZMA2 stream
    std::uint64_t packedSize = 0;    // the block's chunks, without the end mark
    std::uint64_t unpackOffset = 0;  // where its output starts in the folder's output
    std::uint64_t unpackSize = 0;
};

// Walks the chunk headers of the LZMA2 stream of `packedSize` bytes at the current position
// of `in`, seeking over chunk data. Throws ArchiveError when a chunk header is invalid, runs
// past the stream, the stream does not start with a dictionary reset or does not end with
// its end mark, or the chunks add up to another size than `unpackSize`.
std::vector<Lzma2Block> ScanLzma2Blocks(std::istream& in, std::uint64_t packedSize, std::uint64_t unpackSize);

}  // namespace zelvo::archive
