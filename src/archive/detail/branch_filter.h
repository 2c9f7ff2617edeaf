#pragma once
// The simple filters of an LZMA2 folder (BCJ x86 and the other branch converters, Delta),
// run on their own over the compressor's output, in order. Lets the LZMA2 blocks of such a
// folder be decoded side by side and the cheap, position-dependent filters follow them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/detail/lzma_chain.h"

namespace zelvo::archive {

class BranchFilter {
public:
    using Output = std::function<void(const std::uint8_t*, std::size_t)>;
    // `what` begins the error texts.
    BranchFilter(const SevenZipFolder& folder, Output output, std::string what);

    // The next bytes of the compressor's output.
    void Feed(const std::uint8_t* data, std::size_t size);
    // Flushes the bytes the filters hold back at the end; fails unless as many bytes came out
    // as went in.
    void Finish();

private:
    void Code(const std::uint8_t* data, std::size_t size, lzma_action action);

    LzmaChainDecoder decoder_;
    Output output_;
    std::string what_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t fed_ = 0, produced_ = 0;
};

}  // namespace zelvo::archive
