#pragma once
// liblzma raw decoders for 7z coder chains: LZMA or LZMA2, optionally after the simple
// size-preserving filters (BCJ x86 and the other branch converters, Delta), which liblzma
// applies in order after decoding.
#include <lzma.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "archive/seven_zip_index.h"

namespace zelvo::archive {

// True when every coder of a simple-chain folder maps to a liblzma filter and the last one is
// LZMA or LZMA2.
bool IsLzmaChain(const SevenZipFolder& folder);
// True when the chain is LZMA2 alone, whose dictionary resets allow decoding in parallel.
bool IsLzma2Only(const SevenZipFolder& folder);
// True when the chain's compressor is LZMA2 (alone or behind filters).
bool EndsInLzma2(const SevenZipFolder& folder);
// The coder that reads the packed stream of an LZMA chain.
const SevenZipCoder& CompressorOf(const SevenZipFolder& folder);
// Dictionary size named by the chain's LZMA or LZMA2 coder (0 when there is none).
std::uint64_t DictionarySize(const SevenZipFolder& folder);

// Which coders of a folder's chain a decoder runs.
enum class ChainPart {
    Whole,       // the folder's packed stream to its output
    Compressor,  // only the LZMA or LZMA2 coder: the filters' input
    // Only the filters, fed their input wrapped as stored LZMA2 chunks: liblzma runs a branch
    // filter only in front of a compressor, and stored chunks pass through one unchanged.
    Filters,
};

// A raw decoder of one folder's chain. `dictionaryLimit` caps the dictionary liblzma
// allocates: a stretch of LZMA2 that starts with a dictionary reset never looks further back
// than its own length.
class LzmaChainDecoder {
public:
    LzmaChainDecoder(const SevenZipFolder& folder, std::optional<std::uint64_t> dictionaryLimit = {},
                     ChainPart part = ChainPart::Whole);
    ~LzmaChainDecoder();
    LzmaChainDecoder(const LzmaChainDecoder&) = delete;
    LzmaChainDecoder& operator=(const LzmaChainDecoder&) = delete;

    lzma_stream& Stream() { return stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Text of a liblzma result for error messages.
std::string LzmaResultText(lzma_ret result);

// Decodes `packedSize` bytes read from `in` through the folder's chain into pieces handed to
// `sink` (at most `pieceSize` bytes each), until `unpackSize` bytes came out. Throws
// ArchiveError (with `what` in the text) on damaged data or when the sizes do not agree.
void DecodeChain(std::istream& in, std::uint64_t packedSize, LzmaChainDecoder& decoder, std::uint64_t unpackSize,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink, const std::string& what,
                 bool appendLzma2End = false);

}  // namespace zelvo::archive
