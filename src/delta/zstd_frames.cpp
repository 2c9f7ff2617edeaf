#include "delta/zstd_frames.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <ostream>
#include <vector>

#include "common/errors.h"
#include "delta/delta_index.h"

namespace zelvo::delta {
namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

std::size_t Check(std::size_t result, const char* what) {
    if (ZSTD_isError(result)) throw DeltaError(fmt::format("zstd cannot {}: {}", what, ZSTD_getErrorName(result)));
    return result;
}

int Clamp(ZSTD_cParameter param, int value) {
    const ZSTD_bounds b = ZSTD_cParam_getBounds(param);
    return std::clamp(value, b.lowerBound, b.upperBound);
}

}  // namespace

std::uint64_t EncodeFrame(const std::uint8_t* data, std::size_t size, const std::uint8_t* prefix, std::size_t prefixSize,
                          int level, std::ostream& out) {
    std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx) throw DeltaError("zstd cannot make a compression context");
    ZSTD_CCtx* c = cctx.get();
    // A match may reach from the file's end back to the prefix's start.
    const int windowLog = std::bit_width(std::max<std::uint64_t>(std::uint64_t(prefixSize) + size, 1));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, Clamp(ZSTD_c_compressionLevel, level)), "set the level");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, Clamp(ZSTD_c_windowLog, windowLog)), "set the window");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "match over long distances");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "add checksums");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "record sizes");
    // zstd's multi-threaded mode, even with one worker, matches across a large prefix far
    // better (a patch of a third of the single-threaded one's size for a 100 MiB file); its
    // output does not depend on the number of workers. A library built without threads
    // refuses it and encodes in one thread.
    ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 1);
    Check(ZSTD_CCtx_setPledgedSrcSize(c, size), "take the size");
    if (prefixSize > 0) Check(ZSTD_CCtx_refPrefix(c, prefix, prefixSize), "take the base file");

    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{data, size, 0};
    std::uint64_t written = 0;
    for (;;) {
        ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
        const std::size_t left = Check(ZSTD_compressStream2(c, &chunk, &in, ZSTD_e_end), "compress");
        if (!out.write(buffer.data(), static_cast<std::streamsize>(chunk.pos))) throw IoError("Cannot write the delta");
        written += chunk.pos;
        if (left == 0) return written;
    }
}

void DecodeFrame(const std::uint8_t* frame, std::size_t frameSize, const std::uint8_t* prefix, std::size_t prefixSize,
                 std::uint8_t* out, std::size_t size) {
    if (ZSTD_findFrameCompressedSize(frame, frameSize) != frameSize)
        throw DeltaError("its payload is not one whole zstd frame");
    const unsigned long long content = ZSTD_getFrameContentSize(frame, frameSize);
    if (content != size) throw DeltaError(fmt::format("its payload holds {} bytes, the index says {}", content, size));
    if (size == 0) return;
    std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
    if (!dctx) throw DeltaError("zstd cannot make a decompression context");
    ZSTD_DCtx* d = dctx.get();
    Check(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound),
          "take a large window");
    if (prefixSize > 0) Check(ZSTD_DCtx_refPrefix(d, prefix, prefixSize), "take the base file");
    // One call over the whole frame into the mapped output: the output itself is the window,
    // so no buffer of the window's size is made.
    const std::size_t made = Check(ZSTD_decompressDCtx(d, out, size, frame, frameSize), "decode the payload");
    if (made != size) throw DeltaError(fmt::format("its payload gave {} bytes, the index says {}", made, size));
}

}  // namespace zelvo::delta
