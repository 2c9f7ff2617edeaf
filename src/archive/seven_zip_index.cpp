// The 7z header format, as far as unpacking needs it:
//   signature header (32 bytes): "7z\xBC\xAF\x27\x1C", version, CRC, then the offset, size
//     and CRC of the header at the end of the file;
//   header: property ids, each followed by its data, numbers in 7z's variable-length form
//     (the count of leading one bits of the first byte is the count of bytes that follow).
// An "encoded header" is a small streams description whose one folder decodes to the header.
#include "archive/seven_zip_index.h"

#include <fmt/format.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "common/text.h"
#include "archive/detail/lzma_chain.h"

namespace zelvo::archive {
namespace {

// Checked before memory is set aside for a header, because the size comes from the file itself.
constexpr std::uint64_t kMaxHeaderSize = 64ull << 20;  // far beyond any real index
// Count() rejects anything above this, which bounds the vectors and loops sized directly by one
// count from the file.
constexpr std::uint64_t kMaxCount = 1ull << 24;        // entries, folders, streams

// All ids lie below 0x80, where the variable-length form is a single byte, so Byte() and Number()
// read them alike.
enum Id : std::uint8_t {
    kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06, kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F, kAnti = 0x10, kName = 0x11,
    kWinAttributes = 0x15, kEncodedHeader = 0x17, kDummy = 0x19,
};

// Never returns, so the parsers can use it as a guard and rely on the checked condition in the
// lines after it.
[[noreturn]] void Bad(const std::string& why) { throw ArchiveError("the 7z header is damaged: " + why); }

// The top byte is widened first: shifted as a plain int, a value of 0x80 or more would reach the
// sign bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (std::uint64_t(Le32(p + 4)) << 32); }

// A bounds-checked cursor over header bytes.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t Byte() {
        if (p_ == end_) Bad("it ends too early");
        return *p_++;
    }
    // Each leading one bit of the first byte adds a low-order byte, and the bits below the first
    // zero become the highest part. For 81 34, the first round stores 0x34, the second finds the
    // zero and adds 1 << 8, giving 0x134. A first byte of FF means eight full bytes follow.
    std::uint64_t Number() {
        const std::uint8_t first = Byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
            value |= std::uint64_t(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // For numbers that size a vector or a loop. Sizes and offsets use Number() instead and are
    // checked where they are used.
    std::uint64_t Count() {
        const std::uint64_t n = Number();
        if (n > kMaxCount) Bad("a count is out of range");
        return n;
    }
    std::uint32_t U32() {
        Need(4);
        const std::uint32_t v = Le32(p_);
        p_ += 4;
        return v;
    }
    // The pointer leads into the buffer given to the constructor and is valid only as long as that
    // buffer. The cursor does not move when too few bytes are left.
    const std::uint8_t* Take(std::uint64_t n) {
        Need(n);
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    // Flags are packed from the highest bit down, and the last byte is padded. Ten flags stored as
    // A0 40 take two bytes and set entries 0, 2 and 9.
    std::vector<bool> Bits(std::uint64_t n) {
        std::vector<bool> bits(n);
        std::uint8_t byte = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i % 8 == 0) byte = Byte();
            bits[i] = (byte & (0x80 >> (i % 8))) != 0;
        }
        return bits;
    }
    // "all defined" byte, or a bit vector of which are.
    std::vector<bool> Defined(std::uint64_t n) {
        if (Byte() != 0) return std::vector<bool>(n, true);
        return Bits(n);
    }
    // Only the defined items have a CRC stored, one after the other; the rest stay nullopt and
    // take no bytes.
    std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t n) {
        const auto defined = Defined(n);
        std::vector<std::optional<std::uint32_t>> out(n);
        for (std::uint64_t i = 0; i < n; ++i)
            if (defined[i]) out[i] = U32();
        return out;
    }
    void Expect(std::uint8_t id, const char* what) {
        if (Byte() != id) Bad(fmt::format("{} expected", what));
    }
    std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }

private:
    // Compares with the bytes left instead of advancing the pointer first, so a huge n cannot
    // carry it past the buffer.
    void Need(std::uint64_t n) {
        if (n > Left()) Bad("it ends too early");
    }
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Sizes are those of the packed streams in file order; folders take theirs from this list one
// after another.
struct PackInfo {
    std::uint64_t position = 0;  // after the signature header
    std::vector<std::uint64_t> sizes;
};

// The three substream lists work together: the counts split the two flat lists among the folders,
// so counts of 2 and 1 give items 0 and 1 to the first folder and item 2 to the second.
struct StreamsInfo {
    PackInfo pack;
    std::vector<SevenZipFolder> folders;
    std::vector<std::uint64_t> substreamCounts;  // per folder
    std::vector<std::uint64_t> substreamSizes;   // all folders, in order
    std::vector<std::optional<std::uint32_t>> substreamCrcs;
};

// The flag byte decides which fields follow: its low four bits give the id length, 0x10 announces
// stream counts and 0x20 properties. Without 0x10 the coder keeps the stream counts it was
// constructed with.
SevenZipCoder ReadCoder(Reader& r) {
    const std::uint8_t flags = r.Byte();
    if (flags & 0x80) Bad("alternative coder methods are not supported");
    SevenZipCoder coder;
    const std::size_t idSize = flags & 0x0F;
    const std::uint8_t* id = r.Take(idSize);
    coder.id.assign(reinterpret_cast<const char*>(id), idSize);
    if (flags & 0x10) {
        coder.inStreams = r.Count();
        coder.outStreams = r.Count();
        // Together with the limit of 64 coders this keeps a folder's stream totals at 4096 or
        // less, so the sums in ReadFolder stay small.
        if (coder.inStreams > 64 || coder.outStreams > 64) Bad("a coder has too many streams");
    }
    if (flags & 0x20) {
        const std::uint64_t size = r.Count();
        const std::uint8_t* props = r.Take(size);
        coder.props.assign(props, props + size);
    }
    return coder;
}

// Reads the coders, then the bind pairs that connect them, then the inputs fed from the file.
// Stream indexes count through all coders of the folder, not within one coder.
SevenZipFolder ReadFolder(Reader& r) {
    SevenZipFolder folder;
    const std::uint64_t coders = r.Count();
    if (coders == 0 || coders > 64) Bad("a folder has no coders or too many");
    for (std::uint64_t i = 0; i < coders; ++i) folder.coders.push_back(ReadCoder(r));
    std::uint64_t ins = 0, outs = 0;
    for (const auto& coder : folder.coders) {
        ins += coder.inStreams;
        outs += coder.outStreams;
    }
    // Every folder reads at least one packed stream: ins + 1 - outs of them.
    if (outs == 0 || ins < outs) Bad("a folder's streams do not fit together");
    // One output is the folder's result and stays unbound, so there is one pair fewer than
    // outputs. Each pair says which in stream reads which out stream.
    for (std::uint64_t i = 0; i + 1 < outs; ++i) {
        const std::uint64_t in = r.Number();
        const std::uint64_t out = r.Number();
        // The search for the unfed input below indexes a vector by pair.first and relies on this
        // check.
        if (in >= ins || out >= outs) Bad("a bind pair is out of range");
        folder.bindPairs.emplace_back(in, out);
    }
    // Two simple coders have 2 ins and 2 outs, so one pair joins them and 2 + 1 - 2 = 1 input is
    // read from the file.
    folder.packedStreamCount = ins + 1 - outs;
    if (folder.packedStreamCount == 1) {
        // The one in stream no bind pair feeds.
        std::vector<bool> fed(ins, false);
        for (const auto& pair : folder.bindPairs) fed[pair.first] = true;
        const auto unfed = std::find(fed.begin(), fed.end(), false);
        if (unfed == fed.end()) Bad("a folder has no packed input");
        folder.packedInputs.push_back(static_cast<std::uint64_t>(unfed - fed.begin()));
    } else {
        // With several packed streams their inputs are listed explicitly. Chain() gives no result
        // for such a folder.
        for (std::uint64_t i = 0; i < folder.packedStreamCount; ++i) folder.packedInputs.push_back(r.Number());
    }
    return folder;
}

// The sizes of all folders follow the complete folder list, hence the second pass over
// info.folders. There is one size per out stream, including those that only feed another coder.
void ReadUnpackInfo(Reader& r, StreamsInfo& info) {
    r.Expect(kFolder, "folder list");
    const std::uint64_t count = r.Count();
    if (r.Byte() != 0) Bad("external folder lists are not supported");
    for (std::uint64_t i = 0; i < count; ++i) info.folders.push_back(ReadFolder(r));
    r.Expect(kCodersUnpackSize, "unpack sizes");
    for (auto& folder : info.folders) {
        std::uint64_t outs = 0;
        for (const auto& c : folder.coders) outs += c.outStreams;
        for (std::uint64_t i = 0; i < outs; ++i) folder.unpackSizes.push_back(r.Number());
    }
    for (;;) {
        const std::uint8_t id = r.Byte();
        if (id == kEnd) return;
        if (id != kCrc) Bad("unexpected property in the folder list");
        // These CRCs cover a whole folder's output; ReadSubStreams reuses one when the folder
        // holds a single substream.
        const auto crcs = r.Digests(count);
        for (std::uint64_t i = 0; i < count; ++i) info.folders[i].crc = crcs[i];
    }
}

// Needs the folders and their unpack sizes already read. It reads counts, sizes and CRCs in that
// order, each of them optional, with `id` holding the property that has been read but not yet
// handled.
void ReadSubStreams(Reader& r, StreamsInfo& info) {
    // Without a count property, each folder holds exactly one substream.
    info.substreamCounts.assign(info.folders.size(), 1);
    std::uint8_t id = r.Byte();
    if (id == kNumUnpackStream) {
        for (auto& n : info.substreamCounts) n = r.Count();
        id = r.Byte();
    }
    const bool sizesGiven = id == kSize;
    for (std::size_t f = 0; f < info.folders.size(); ++f) {
        const std::uint64_t n = info.substreamCounts[f];
        if (n == 0) continue;
        const std::uint64_t total = info.folders[f].UnpackSize();
        std::uint64_t sum = 0;
        // The last size is not stored but is what remains of the folder: with a total of 100 and
        // stored sizes 40 and 25, the third substream gets 35. A folder with one substream
        // therefore needs no size property.
        for (std::uint64_t i = 0; i + 1 < n; ++i) {
            if (!sizesGiven) Bad("substream sizes are missing");
            const std::uint64_t size = r.Number();
            // The sum never exceeds the total, so this subtraction cannot wrap, whereas adding a
            // huge size to the sum could.
            if (size > total - sum) Bad("substream sizes exceed their folder");
            info.substreamSizes.push_back(size);
            sum += size;
        }
        info.substreamSizes.push_back(total - sum);
    }
    // If the sizes were absent, `id` still holds the next property and reading another byte would
    // lose it.
    if (sizesGiven) id = r.Byte();

    // CRCs are listed for the substreams whose CRC the folder does not already give.
    std::uint64_t unknown = 0;
    for (std::size_t f = 0; f < info.folders.size(); ++f)
        if (!(info.substreamCounts[f] == 1 && info.folders[f].crc)) unknown += info.substreamCounts[f];
    std::vector<std::optional<std::uint32_t>> listed;
    for (;;) {
        if (id == kEnd) break;
        if (id != kCrc) Bad("unexpected property in the substreams");
        listed = r.Digests(unknown);
        id = r.Byte();
    }
    // Walks the listed CRCs by the same rule that counted them. If the first folder has its own
    // CRC and one substream, and the second has three, listed items 0 to 2 all belong to the
    // second.
    std::size_t next = 0;
    for (std::size_t f = 0; f < info.folders.size(); ++f) {
        if (info.substreamCounts[f] == 1 && info.folders[f].crc) {
            info.substreamCrcs.push_back(info.folders[f].crc);
            continue;
        }
        for (std::uint64_t i = 0; i < info.substreamCounts[f]; ++i, ++next)
            info.substreamCrcs.push_back(next < listed.size() ? listed[next] : std::nullopt);
    }
}

// Collects the parts first and places the folders in the file only after the end mark, when both
// the folders and the packed sizes are known.
StreamsInfo ReadStreamsInfo(Reader& r, std::uint64_t fileSize) {
    StreamsInfo info;
    bool haveSubStreams = false;
    for (;;) {
        const std::uint8_t id = r.Byte();
        if (id == kEnd) break;
        if (id == kPackInfo) {
            info.pack.position = r.Number();
            const std::uint64_t count = r.Count();
            for (;;) {
                const std::uint8_t sub = r.Byte();
                if (sub == kEnd) break;
                if (sub == kSize) {
                    for (std::uint64_t i = 0; i < count; ++i) info.pack.sizes.push_back(r.Number());
                } else if (sub == kCrc) {
                    // The digests are dropped, but they must be read to bring the cursor to the
                    // next property.
                    r.Digests(count);
                } else {
                    Bad("unexpected property in the pack list");
                }
            }
            if (info.pack.sizes.size() != count) Bad("packed stream sizes are missing");
        } else if (id == kUnpackInfo) {
            ReadUnpackInfo(r, info);
        } else if (id == kSubStreamsInfo) {
            ReadSubStreams(r, info);
            haveSubStreams = true;
        } else {
            Bad("unexpected property in the streams description");
        }
    }
    // With no substream section, each folder is a single substream with the folder's own size and
    // CRC.
    if (!haveSubStreams) {
        info.substreamCounts.assign(info.folders.size(), 1);
        for (const auto& f : info.folders) {
            info.substreamSizes.push_back(f.UnpackSize());
            info.substreamCrcs.push_back(f.crc);
        }
    }
    // Where each folder's packed streams lie in the file.
    std::uint64_t offset = 32 + info.pack.position;
    // Packed streams lie back to back and are handed out in folder order. With position 0 and
    // sizes 100 and 50, two folders of one stream each start at 32 and 132.
    std::size_t stream = 0;
    for (auto& folder : info.folders) {
        if (stream + folder.packedStreamCount > info.pack.sizes.size()) Bad("folders name more packed streams than exist");
        folder.packOffset = offset;
        // Holds the first packed stream only; the loop below still moves the offset past all
        // streams of the folder.
        folder.packSize = info.pack.sizes[stream];
        for (std::uint64_t i = 0; i < folder.packedStreamCount; ++i, ++stream) {
            offset += info.pack.sizes[stream];
            // The second test catches a 64-bit sum that wrapped around, as it would then be
            // smaller than the size just added.
            if (offset > fileSize || offset < info.pack.sizes[stream]) Bad("packed streams run past the end of the file");
        }
    }
    return info;
}

// Allocates the full size before reading, so callers must bound it first. A short read is an error
// and never yields a partial buffer.
std::vector<std::uint8_t> ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
    std::vector<std::uint8_t> data(size);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(in.gcount()) != size) Bad("it ends too early");
    return data;
}

// The header packed in the archive's first folder of `info`.
std::vector<std::uint8_t> DecodeHeader(std::ifstream& in, const StreamsInfo& info) {
    if (info.folders.size() != 1 || !IsLzmaChain(info.folders[0])) Bad("the header is packed with an unsupported method");
    const SevenZipFolder& folder = info.folders[0];
    const std::uint64_t size = folder.UnpackSize();
    // Must come before the reserve below, as the size is whatever the file claims.
    if (size > kMaxHeaderSize) Bad("the packed header is too large");
    std::vector<std::uint8_t> out;
    out.reserve(size);
    // An earlier read may have left the stream in a failed state, in which the seek would do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(folder.packOffset));
    LzmaChainDecoder decoder(folder, size);
    DecodeChain(in, folder.packSize, decoder, size,
                [&](const std::uint8_t* data, std::size_t n) { out.insert(out.end(), data, data + n); }, "the 7z header");
    if (folder.crc && lzma_crc32(out.data(), out.size(), 0) != *folder.crc) Bad("the packed header's CRC does not match");
    return out;
}

// Names are little-endian 16-bit units ended by a zero unit. A name without its end runs into the
// bounds check in Take.
std::string Utf16Name(Reader& r) {
    std::u16string name;
    for (;;) {
        const std::uint8_t* p = r.Take(2);
        const char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
        if (c == 0) break;
        name.push_back(c);
    }
    return text::Utf16ToUtf8(name);
}

// Works in two passes: the properties are gathered into per-entry lists, then the entries are
// built by matching those with content to the substreams in order. The streams must therefore have
// been read before.
void ReadFiles(Reader& r, const StreamsInfo& streams, SevenZipIndex& index) {
    const std::uint64_t count = r.Count();
    std::vector<bool> emptyStream(count, false), emptyFile, anti;
    std::vector<std::string> names;
    std::vector<std::optional<std::uint32_t>> attributes(count);
    std::uint64_t emptyCount = 0;
    for (;;) {
        const std::uint64_t type = r.Number();
        if (type == kEnd) break;
        const std::uint64_t size = r.Number();
        if (size > r.Left()) Bad("a file property runs past the header");
        // Each property gets its own reader over just its bytes. The outer cursor is already past
        // them, so a property that is skipped or only partly read cannot shift the next one.
        Reader p(r.Take(size), static_cast<std::size_t>(size));
        switch (type) {
        case kEmptyStream:
            emptyStream = p.Bits(count);
            emptyCount = 0;
            for (bool b : emptyStream) emptyCount += b;
            break;
        // These bits cover only the entries without a stream, so the empty-stream property has to
        // come first to supply the count.
        case kEmptyFile: emptyFile = p.Bits(emptyCount); break;
        case kAnti: anti = p.Bits(emptyCount); break;
        case kName:
            if (p.Byte() != 0) Bad("external names are not supported");
            for (std::uint64_t i = 0; i < count; ++i) names.push_back(Utf16Name(p));
            break;
        case kWinAttributes: {
            const auto defined = p.Defined(count);
            if (p.Byte() != 0) Bad("external attributes are not supported");
            for (std::uint64_t i = 0; i < count; ++i)
                if (defined[i]) attributes[i] = p.U32();
            break;
        }
        default: break;  // times, start positions, padding: not needed for unpacking
        }
    }
    if (names.size() != count) Bad("entry names are missing");

    // `substream` counts through the whole archive and `inFolder` within the current folder, while
    // `empty` indexes the bits stored only for entries without a stream.
    std::size_t folder = 0, substream = 0, inFolder = 0, empty = 0;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        SevenZipEntry e;
        e.name = std::move(names[i]);
        e.attributes = attributes[i];
        e.hasStream = !emptyStream[i];
        if (!e.hasStream) {
            // An entry without a stream is a folder unless marked as an empty file. If four
            // entries have stream flags 0 1 1 0 and the empty-file bits are 0 1, entry 1 is a
            // folder and entry 2 an empty file. A missing property counts as all zeros.
            const bool isFile = empty < emptyFile.size() && emptyFile[empty];
            e.isAnti = empty < anti.size() && anti[empty];
            e.isFolder = !isFile;
            ++empty;
        } else {
            // A loop, because folders may hold no substreams: with counts 2, 0, 1 the third entry
            // with content moves from folder 0 straight to folder 2.
            while (folder < streams.folders.size() && inFolder >= streams.substreamCounts[folder]) {
                ++folder;
                inFolder = 0;
                offset = 0;
            }
            if (folder >= streams.folders.size() || substream >= streams.substreamSizes.size())
                Bad("more entries with content than streams");
            e.folder = static_cast<int>(folder);
            e.size = streams.substreamSizes[substream];
            e.crc = streams.substreamCrcs[substream];
            // The position within the folder's decoded output, not in the archive file.
            e.offsetInFolder = offset;
            offset += e.size;
            ++substream;
            ++inFolder;
        }
        // The attribute can turn an entry without a stream into a folder, but one with content
        // stays a file.
        if (e.attributes && (*e.attributes & 0x10)) e.isFolder = e.isFolder || !e.hasStream;
        index.entries.push_back(std::move(e));
    }
    // Entries and substreams must match one to one; a leftover means that the two lists do not
    // describe the same content.
    if (substream != streams.substreamSizes.size()) Bad("more streams than entries with content");
}

// The main streams must precede the file list, because ReadFiles assigns substreams as it goes. If
// they came later, the first entry with content would fail.
SevenZipIndex ReadHeader(Reader& r, std::uint64_t fileSize) {
    SevenZipIndex index;
    StreamsInfo streams;
    for (;;) {
        const std::uint8_t id = r.Byte();
        if (id == kEnd) break;
        switch (id) {
        case kArchiveProperties:
            for (;;) {
                const std::uint64_t type = r.Number();
                if (type == 0) break;
                r.Take(r.Number());
            }
            break;
        // Parsed to get past it and to check its structure; the result is not kept.
        case kAdditionalStreamsInfo: ReadStreamsInfo(r, fileSize); break;
        case kMainStreamsInfo: streams = ReadStreamsInfo(r, fileSize); break;
        case kFilesInfo: ReadFiles(r, streams, index); break;
        default: Bad("unexpected property in the header");
        }
    }
    // Moved only after the loop, since ReadFiles still needs the folders.
    index.folders = std::move(streams.folders);
    return index;
}

}  // namespace

// Links count towards the total, as do empty files with their size of 0.
std::uint64_t SevenZipIndex::UnpackedBytes() const {
    std::uint64_t total = 0;
    for (const SevenZipEntry& entry : entries)
        if (!entry.isFolder && !entry.isAnti) total += entry.size;
    return total;
}

// The result size is that of the output no bind pair passes to another coder. With sizes for
// outputs 0 and 1 and a pair (0, 1), output 1 is bound and the size of output 0 is returned. A
// folder without sizes gives 0.
std::uint64_t SevenZipFolder::UnpackSize() const {
    for (std::size_t out = unpackSizes.size(); out-- > 0;) {
        bool bound = false;
        for (const auto& pair : bindPairs) bound = bound || pair.second == out;
        if (!bound) return unpackSizes[out];
    }
    return 0;
}

// Lists the coders from the one producing the final output back to the one reading the packed
// data, or returns an empty list if they do not form a single line. Two coders with pair (0, 1)
// and packed input 1 give 0, 1; decoding runs in the reverse order.
std::vector<std::size_t> SevenZipFolder::Chain() const {
    if (packedStreamCount != 1 || packedInputs.size() != 1) return {};
    for (const auto& coder : coders)
        if (coder.inStreams != 1 || coder.outStreams != 1) return {};
    // With one stream each, a coder's in and out indexes are its own index.
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < coders.size(); ++i) {
        bool consumed = false;
        for (const auto& pair : bindPairs) consumed = consumed || pair.second == i;
        if (!consumed) chain.push_back(i);
    }
    // More than one unread output means separate branches, and none means a loop.
    if (chain.size() != 1) return {};
    while (chain.back() != packedInputs[0]) {
        std::optional<std::size_t> feeder;
        for (const auto& pair : bindPairs)
            if (pair.first == chain.back()) feeder = static_cast<std::size_t>(pair.second);
        // The length limit ends the walk when damaged bind pairs form a circle.
        if (!feeder || chain.size() >= coders.size()) return {};
        chain.push_back(*feeder);
    }
    // A shorter chain leaves coders unconnected, so the folder is refused as a whole.
    return chain.size() == coders.size() ? chain : std::vector<std::size_t>{};
}

// The Unix mode sits in the upper 16 bits. Attributes A1FF8000 give mode 0120777 and type 0120000,
// which is neither a regular file nor a directory, so the result is true. Other special types such
// as devices count as links here too.
bool SevenZipEntry::IsLink() const {
    if (!attributes || !(*attributes & 0x8000)) return false;  // no Unix mode stored
    const std::uint32_t type = (*attributes >> 16) & 0170000;
    return type != 0 && type != 0100000 && type != 0040000;
}

// One execute bit is enough, whether for owner, group or others; entries without a Unix mode are
// never executable.
bool SevenZipEntry::IsExecutable() const {
    return attributes && (*attributes & 0x8000) && ((*attributes >> 16) & 0111);
}

// Checks the fixed start header, loads the header it points to and unpacks that until a plain one
// appears. Each stage is verified by CRC before it is parsed, where the archive provides one.
SevenZipIndex ReadSevenZipIndex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ArchiveError(fmt::format("Cannot open {}", text::PathText(file)));
    in.seekg(0, std::ios::end);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());
    if (fileSize < 32) Bad("the file is too short to be a 7z archive");
    const auto start = ReadAt(in, 0, 32);
    static const std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (std::memcmp(start.data(), kSignature, 6) != 0) throw ArchiveError("not a 7z archive (no 7z signature)");
    // The 20 bytes covered are the offset at 12, the size at 20 and the header's CRC at 28, so all
    // three are checked before use.
    if (lzma_crc32(start.data() + 12, 20, 0) != Le32(start.data() + 8)) Bad("the start header's CRC does not match");
    const std::uint64_t offset = Le64(start.data() + 12), size = Le64(start.data() + 20);
    if (size == 0) return {};  // an empty archive
    // The order matters: once size and offset are bounded separately, the sum in the last test
    // cannot wrap.
    if (size > kMaxHeaderSize || offset > fileSize || 32 + offset + size > fileSize) Bad("the header lies outside the file");
    std::vector<std::uint8_t> header = ReadAt(in, 32 + offset, size);
    if (lzma_crc32(header.data(), header.size(), 0) != Le32(start.data() + 28)) Bad("the header's CRC does not match");

    // A packed header may itself unpack to a packed one. The fixed number of rounds stops a file
    // that nests without end: the plain header must appear by the fourth round.
    for (int depth = 0; depth < 4; ++depth) {
        Reader r(header.data(), header.size());
        const std::uint8_t id = r.Byte();
        if (id == kHeader) return ReadHeader(r, fileSize);
        if (id != kEncodedHeader) Bad("unknown header kind");
        // The new buffer replaces the one `r` points into, so each round builds a fresh reader.
        header = DecodeHeader(in, ReadStreamsInfo(r, fileSize));
    }
    Bad("the header is packed too many times");
}

}  // namespace zelvo::archive
