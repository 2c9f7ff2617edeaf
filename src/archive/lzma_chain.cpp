/*
 * Decodes 7z folders made of an LZMA or LZMA2 compressor, optionally combined with size-preserving
 * filters, through liblzma's raw decoder. IsLzmaChain decides whether a folder fits, FilterChain
 * turns its coders into liblzma's filter array (whole, compressor only or filters only), and
 * LzmaChainDecoder starts a stream from that array. DecodeChain then feeds it packed bytes block
 * by block and hands the output to a sink, holding the total to the stated size. Use a new decoder
 * for each DecodeChain call: its stream keeps its progress and may still point at an input buffer
 * freed on return.
 */
#include "archive/detail/lzma_chain.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "common/errors.h"

namespace zelvo::archive {
namespace {

constexpr std::size_t kInputBlock = 256 * 1024;
constexpr std::size_t kOutputBlock = 1024 * 1024;

// An id without a filter gives nullopt, which makes IsLzmaChain turn the whole folder down.
std::optional<lzma_vli> FilterOf(const std::string& id) {
    if (id == sevenzip_method::kLzma2) return LZMA_FILTER_LZMA2;
    if (id == sevenzip_method::kLzma) return LZMA_FILTER_LZMA1;
    if (id == std::string("\x03", 1)) return LZMA_FILTER_DELTA;
    if (id == std::string("\x03\x03\x01\x03", 4)) return LZMA_FILTER_X86;
    if (id == std::string("\x03\x03\x02\x05", 4)) return LZMA_FILTER_POWERPC;
    if (id == std::string("\x03\x03\x04\x01", 4)) return LZMA_FILTER_IA64;
    if (id == std::string("\x03\x03\x05\x01", 4)) return LZMA_FILTER_ARM;
    if (id == std::string("\x03\x03\x07\x01", 4)) return LZMA_FILTER_ARMTHUMB;
    if (id == std::string("\x03\x03\x08\x05", 4)) return LZMA_FILTER_SPARC;
#ifdef LZMA_FILTER_ARM64
    // With liblzma headers that lack this filter, the id falls through to nullopt and such folders
    // do not count as LZMA chains.
    if (id == std::string("\x0a", 1)) return LZMA_FILTER_ARM64;
#endif
    return std::nullopt;
}

bool IsCompressor(const std::string& id) { return id == sevenzip_method::kLzma2 || id == sevenzip_method::kLzma; }

// The filter array liblzma wants: encoding order, which is the 7z coder order; options
// decoded from the stored properties and freed with the array.
class FilterChain {
public:
    FilterChain(const SevenZipFolder& folder, std::optional<std::uint64_t> dictionaryLimit, ChainPart part) {
        try {
            Build(folder, dictionaryLimit, part);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so options
            // stored so far must be freed here.
            Free();
            throw;
        }
    }
    ~FilterChain() { Free(); }
    const lzma_filter* Get() const { return filters_; }

private:
    void Build(const SevenZipFolder& folder, std::optional<std::uint64_t> dictionaryLimit, ChainPart part) {
        if (!IsLzmaChain(folder)) throw ArchiveError("the folder's coders are not an LZMA chain");
        for (const std::size_t c : folder.Chain()) {
            const SevenZipCoder& coder = folder.coders[c];
            // With the compressor alone, what comes out is still in its filtered form.
            if (part == ChainPart::Compressor && !IsCompressor(coder.id)) continue;
            if (part == ChainPart::Filters && IsCompressor(coder.id)) {
                // Stored chunks need no history: the smallest dictionary will do.
                auto* options = static_cast<lzma_options_lzma*>(std::calloc(1, sizeof(lzma_options_lzma)));
                if (!options) throw std::bad_alloc();
                // liblzma does not accept a chain that ends in a plain filter, so LZMA2 takes the
                // compressor's place even in an LZMA folder, and the input must then be LZMA2
                // chunks. The options go into the array at once, so that Free covers them.
                filters_[count_++] = lzma_filter{LZMA_FILTER_LZMA2, options};
                lzma_lzma_preset(options, 0);
                options->dict_size = LZMA_DICT_SIZE_MIN;
                continue;
            }
            lzma_filter filter{*FilterOf(coder.id), nullptr};
            // The null allocator makes liblzma use malloc for the options, which is why Free can
            // release them with std::free.
            if (lzma_properties_decode(&filter, nullptr, coder.props.data(), coder.props.size()) != LZMA_OK)
                throw ArchiveError("the coder properties are not valid");
            filters_[count_++] = filter;
            if (IsCompressor(coder.id) && dictionaryLimit) {
                auto* options = static_cast<lzma_options_lzma*>(filter.options);
                const std::uint64_t limit = std::max<std::uint64_t>(*dictionaryLimit, LZMA_DICT_SIZE_MIN);
                // With a limit of 1 MiB a stated 64 MiB dictionary shrinks to 1 MiB, while a limit
                // of 100 is first raised to liblzma's minimum of 4096. A limit below the number of
                // bytes to decode could drop history that later matches refer to.
                if (options->dict_size > limit) options->dict_size = static_cast<std::uint32_t>(limit);
            }
        }
        // liblzma finds the end of the array by this entry; IsLzmaChain's cap on the chain length
        // keeps a slot free for it.
        filters_[count_] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    }
    void Free() {
        for (std::size_t i = 0; i < count_; ++i) std::free(filters_[i].options);
        count_ = 0;
    }

    lzma_filter filters_[LZMA_FILTERS_MAX + 1]{};
    std::size_t count_ = 0;
};

}  // namespace

bool IsLzmaChain(const SevenZipFolder& folder) {
    const auto chain = folder.Chain();
    if (chain.empty() || chain.size() > LZMA_FILTERS_MAX) return false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::string& id = folder.coders[chain[i]].id;
        if (!FilterOf(id)) return false;
        // Only the coder reading the packed stream may compress; the others are the
        // size-preserving filters.
        if (IsCompressor(id) != (i + 1 == chain.size())) return false;
    }
    return true;
}

// Needs a folder with a non-empty chain, and the result is a compressor only if IsLzmaChain holds,
// so test that first as EndsInLzma2 does.
const SevenZipCoder& CompressorOf(const SevenZipFolder& folder) { return folder.coders[folder.Chain().back()]; }

bool IsLzma2Only(const SevenZipFolder& folder) {
    return IsLzmaChain(folder) && folder.coders.size() == 1 && folder.coders[0].id == sevenzip_method::kLzma2;
}

bool EndsInLzma2(const SevenZipFolder& folder) {
    return IsLzmaChain(folder) && CompressorOf(folder).id == sevenzip_method::kLzma2;
}

std::uint64_t DictionarySize(const SevenZipFolder& folder) {
    for (const auto& coder : folder.coders) {
        if (coder.id == sevenzip_method::kLzma2 && coder.props.size() == 1) {
            const unsigned bits = coder.props[0];
            if (bits > 40) return 0;
            if (bits == 40) return 0xFFFFFFFFull;
            // The low bit picks a factor of 2 or 3 and the rest a shift: 24 gives 2 << 23, or 16
            // MiB, and 25 gives 3 << 23, or 24 MiB.
            return (2ull | (bits & 1)) << (bits / 2 + 11);
        }
        // The dictionary size is the little-endian number after the first property byte: 00 00 00
        // 04 is 64 MiB.
        if (coder.id == sevenzip_method::kLzma && coder.props.size() == 5)
            return coder.props[1] | (coder.props[2] << 8) | (coder.props[3] << 16) |
                   (static_cast<std::uint64_t>(coder.props[4]) << 24);
    }
    // Zero stands for an unknown size: no compressor found, or properties of the wrong length.
    return 0;
}

LzmaChainDecoder::LzmaChainDecoder(const SevenZipFolder& folder, std::optional<std::uint64_t> dictionaryLimit,
                                   ChainPart part) {
    // The filter options are needed only while the decoder is being set up, so the chain may go at
    // the end of this constructor.
    FilterChain chain(folder, dictionaryLimit, part);
    const lzma_ret r = lzma_raw_decoder(&stream_, chain.Get());
    if (r != LZMA_OK) throw ArchiveError("cannot start the LZMA decoder: " + LzmaResultText(r));
}

LzmaChainDecoder::~LzmaChainDecoder() { lzma_end(&stream_); }

std::string LzmaResultText(lzma_ret result) {
    switch (result) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "the compressed data is damaged";
    case LZMA_BUF_ERROR: return "the compressed data ends too early";
    case LZMA_FORMAT_ERROR: return "not LZMA data";
    default: return fmt::format("liblzma error {}", static_cast<int>(result));
    }
}

void DecodeChain(std::istream& in, std::uint64_t packedSize, LzmaChainDecoder& decoder, std::uint64_t unpackSize,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink, const std::string& what,
                 bool appendLzma2End) {
    auto input = std::make_unique<std::uint8_t[]>(kInputBlock);
    auto output = std::make_unique<std::uint8_t[]>(kOutputBlock);
    lzma_stream& s = decoder.Stream();
    std::uint64_t left = packedSize, produced = 0;
    bool endFed = !appendLzma2End;
    static const std::uint8_t kEnd = 0;
    for (;;) {
        if (s.avail_in == 0 && left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputBlock));
            in.read(reinterpret_cast<char*>(input.get()), static_cast<std::streamsize>(n));
            if (static_cast<std::size_t>(in.gcount()) != n)
                throw ArchiveError(fmt::format("{}: the packed data ends before its stated size", what));
            s.next_in = input.get();
            s.avail_in = n;
            left -= n;
        } else if (s.avail_in == 0 && !endFed) {
            // A stretch of LZMA2 cut out of a longer stream gets its end mark here.
            s.next_in = &kEnd;
            s.avail_in = 1;
            endFed = true;
        }
        const std::uint64_t room = unpackSize - produced;
        s.next_out = output.get();
        // A cut-out stretch gets one byte of room beyond its size, so that a stretch decoding to
        // more than its chunks state is caught; a whole stream stops at its stated size.
        s.avail_out = static_cast<std::size_t>(std::min<std::uint64_t>(kOutputBlock, room + (appendLzma2End ? 1 : 0)));
        // LZMA_FINISH promises that no more input follows, so it has to wait until the appended
        // end mark has been handed over too.
        const bool finishing = left == 0 && endFed;
        const lzma_ret r = lzma_code(&s, finishing ? LZMA_FINISH : LZMA_RUN);
        const std::size_t got = static_cast<std::size_t>(s.next_out - output.get());
        if (got > room) throw ArchiveError(fmt::format("{}: the data decodes to more than the stated {} bytes", what, unpackSize));
        // The size check comes first, so the sink does not receive bytes beyond the stated size.
        // The buffer is reused on the next round, so the sink must finish with the data or copy it
        // before returning.
        if (got) sink(output.get(), got);
        produced += got;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) {
            throw ArchiveError(fmt::format("{}: {}", what, LzmaResultText(r)));
        }
        // Without an appended end mark, everything stated having come out is the end (LZMA
        // packs may carry a few range-coder bytes the decoder never needs).
        if (produced == unpackSize && left == 0 && !appendLzma2End) break;
    }
    // An end mark can arrive early and leave the loop with too little output, which is caught
    // here.
    if (produced != unpackSize)
        throw ArchiveError(fmt::format("{}: the data decodes to {} bytes, {} were stated", what, produced, unpackSize));
}

}  // namespace zelvo::archive
