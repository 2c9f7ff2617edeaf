/*
 * Runs already decompressed bytes through a raw liblzma decoder so that only the folder's filters
 * change them. Feed frames them as stored LZMA2 chunks, Code drives the decoder and passes on its
 * output, and Finish ends the stream. Decoder state and counters carry over between calls without
 * a lock, so pieces must come in order, one call at a time.
 */
#include "archive/detail/branch_filter.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/errors.h"

namespace zelvo::archive {
namespace {

constexpr std::size_t kStoredChunk = 64 * 1024;  // the largest stored LZMA2 chunk
constexpr std::size_t kOutput = 256 * 1024;

}  // namespace

BranchFilter::BranchFilter(const SevenZipFolder& folder, Output output, std::string what)
    : decoder_(folder, {}, ChainPart::Filters),
      output_(std::move(output)),
      what_(std::move(what)),
      buffer_(std::make_unique<std::uint8_t[]>(kOutput)) {}

void BranchFilter::Feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A first call with 70,000 bytes sends 01 FF FF and 65,536 bytes, then 02 11 6F and 4,464.
        const std::size_t n = std::min(size, kStoredChunk);
        // Stored chunk: 0x01 resets the dictionary (the first chunk must), 0x02 does not;
        // then the size - 1, big-endian.
        const std::uint8_t header[3] = {static_cast<std::uint8_t>(fed_ == 0 ? 0x01 : 0x02),
                                        static_cast<std::uint8_t>((n - 1) >> 8), static_cast<std::uint8_t>(n - 1)};
        Code(header, sizeof header, LZMA_RUN);
        Code(data, n, LZMA_RUN);
        // Headers are not counted, so the total stays comparable with produced_.
        fed_ += n;
        data += n;
        size -= n;
    }
}

void BranchFilter::Finish() {
    static const std::uint8_t kEnd = 0x00;
    Code(&kEnd, 1, LZMA_FINISH);
    if (produced_ != fed_)
        throw ArchiveError(fmt::format("{}: the filters gave {} bytes for {}", what_, produced_, fed_));
}

void BranchFilter::Code(const std::uint8_t* data, std::size_t size, lzma_action action) {
    lzma_stream& s = decoder_.Stream();
    s.next_in = data;
    s.avail_in = size;
    for (;;) {
        s.next_out = buffer_.get();
        s.avail_out = kOutput;
        const lzma_ret r = lzma_code(&s, action);
        const std::size_t got = kOutput - s.avail_out;
        if (got) output_(buffer_.get(), got);
        produced_ += got;
        if (r == LZMA_STREAM_END) {
            if (action != LZMA_FINISH) throw ArchiveError(what_ + ": the filters ended early");
            return;
        }
        if (r != LZMA_OK) throw ArchiveError(fmt::format("{}: {}", what_, LzmaResultText(r)));
        // Running: done once the input is taken and the output had room to spare.
        if (action == LZMA_RUN && s.avail_in == 0 && s.avail_out != 0) return;
    }
}

}  // namespace zelvo::archive
