/*
 * Turns the head of a delta file into a DeltaIndex and back. Reading goes through one Reader,
 * which counts the bytes it has taken; that count becomes the start of the first payload, and the
 * other offsets are added up from there. Records are checked as they are read, while the checks
 * that need the whole list, colliding output names and payload sizes, come after the loops. The
 * writer emits the same fields in the same order, so a change to one side needs the same change to
 * the other.
 */
#include "delta/delta_index.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "common/contained_path.h"
#include "common/text.h"
#include "common/windows_names.h"

namespace zelvo::delta {
namespace {

// Eight characters without a closing zero, so sizeof gives the number of bytes written, read and
// compared.
constexpr char kMagic[8] = {'Z', 'V', 'D', 'E', 'L', 'T', 'A', '1'};

class Reader {
public:
    Reader(std::istream& in, std::uint64_t fileSize) : in_(in), fileSize_(fileSize) {}

    void Bytes(void* out, std::size_t size) {
        // The bytes left are found by subtraction, as position_ + size could wrap, and the min
        // keeps the difference from going below zero. At position 90 in a file of 100, a request
        // for 11 fails before the stream is touched.
        if (size > fileSize_ - std::min(position_, fileSize_) || !in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size)))
            throw DeltaError(fmt::format("The delta's index ends early, at byte {}", position_));
        // Moved on only after a full read, so the message above gives the start of the field that
        // did not fit.
        position_ += size;
    }
    template <class T>
    T Number() {
        unsigned char bytes[sizeof(T)];
        Bytes(bytes, sizeof(T));
        T value = 0;
        // Builds from the last byte down, so the result does not depend on the machine's byte
        // order: the bytes 34 12 give 0x12, then 0x1234.
        for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
        return value;
    }
    std::string Path(const char* what) {
        const auto size = Number<std::uint16_t>();
        // Checked before the string is allocated and before any of its bytes are read.
        if (size == 0 || size > kMaxPathBytes) throw DeltaError(fmt::format("The delta names a {} path of {} bytes", what, size));
        std::string path(size, '\0');
        Bytes(path.data(), size);
        RequirePlace(path, what);
        return path;
    }
    std::uint64_t Position() const { return position_; }

private:
    // Paths come from the host: each one must stay inside its folder and be a name Windows
    // can hold, by the rules archive entries and copy targets meet.
    static void RequirePlace(const std::string& path, const char* what) {
        const ContainedPath place = ResolveContained(path);
        if (!place.Inside())
            throw DeltaError(fmt::format("The delta's {} path '{}' lies outside its folder", what, text::ShowControls(path)));
        for (const std::string& part : place.parts)
            if (const auto problem = WindowsNameProblem(part))
                throw DeltaError(fmt::format("The delta's {} path '{}' has a part that {}", what, text::ShowControls(path), *problem));
    }

    std::istream& in_;
    std::uint64_t fileSize_;
    std::uint64_t position_ = 0;
};

template <class T>
void Put(std::ostream& out, T value) {
    unsigned char bytes[sizeof(T)];
    // The mirror of Number: the lowest byte goes first, so a u16 of 0x1234 is written as 34 12.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    out.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

void PutPath(std::ostream& out, const std::string& path) {
    // The same length bounds that Path applies on reading. They also keep the cast to 16 bits
    // below lossless.
    if (path.empty() || path.size() > kMaxPathBytes) throw DeltaError(fmt::format("A delta cannot hold the path '{}'", path));
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(path.size()));
    out.write(path.data(), static_cast<std::streamsize>(path.size()));
}

}  // namespace

DeltaIndex ReadDeltaIndex(std::istream& in, std::uint64_t fileSize) {
    Reader reader(in, fileSize);
    char magic[sizeof kMagic];
    reader.Bytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) throw DeltaError("The file is no delta of this format");
    const auto baseCount = reader.Number<std::uint32_t>();
    const auto outputCount = reader.Number<std::uint32_t>();
    if (baseCount > kMaxFiles || outputCount > kMaxFiles)
        throw DeltaError(fmt::format("The delta names {} base and {} output files, more than {}", baseCount, outputCount, kMaxFiles));

    // Both lists grow record by record instead of being reserved from the counts, so a large count
    // with few bytes behind it ends in an error from Bytes, not in a large allocation.
    DeltaIndex index;
    for (std::uint32_t i = 0; i < baseCount; ++i) {
        BaseFile& base = index.bases.emplace_back();
        base.path = reader.Path("base file");
        base.size = reader.Number<std::uint64_t>();
        reader.Bytes(base.sha256.data(), base.sha256.size());
    }
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < outputCount; ++i) {
        OutputFile& out = index.outputs.emplace_back();
        out.path = reader.Path("output file");
        out.size = reader.Number<std::uint64_t>();
        reader.Bytes(out.sha256.data(), out.sha256.size());
        const auto how = reader.Number<std::uint8_t>();
        // Must come before the cast: a value of 3 or more is no How, and the test of needsBase
        // would take it for a kind that has a base.
        if (how > static_cast<std::uint8_t>(How::Whole))
            throw DeltaError(fmt::format("The delta's output '{}' is made in an unknown way ({})", out.path, how));
        out.how = static_cast<How>(how);
        out.flags = reader.Number<std::uint8_t>();
        out.base = reader.Number<std::uint32_t>();
        out.payloadSize = reader.Number<std::uint64_t>();
        const bool needsBase = out.how != How::Whole;
        // Refuses both a Whole output that names a base and another kind that has none or an index
        // past the list. With 2 bases, a Patch may name 0 or 1. The lookups in the next check rely
        // on this.
        if (needsBase != (out.base != kNoBase) || (needsBase && out.base >= baseCount))
            throw DeltaError(fmt::format("The delta's output '{}' names a base file it does not list", out.path));
        // ApplyDelta checks an unchanged output only against its base record, so this equality is
        // what ties the result to the output's own size and hash.
        if (out.how == How::SameAsBase && (out.payloadSize != 0 || index.bases[out.base].sha256 != out.sha256 ||
                                           index.bases[out.base].size != out.size))
            throw DeltaError(fmt::format("The delta's output '{}' is not the base file it names", out.path));
        // Collected in resolved form, so the collision check compares the places written to and
        // not the spellings in the index.
        paths.push_back(ResolveContained(out.path).Under("").generic_string());
    }
    if (const auto collision = FirstCaseCollision(paths))
        throw DeltaError(fmt::format("The delta writes '{}' and '{}', one file on Windows", collision->first, collision->second));

    index.indexSize = reader.Position();
    // For a file of 1000 bytes with an index of 200 and payloads of 300 and 500, the offsets are
    // 200 and 500 and the sum ends at 1000.
    std::uint64_t offset = index.indexSize;
    for (OutputFile& out : index.outputs) {
        // offset cannot exceed fileSize, since Bytes stops the index there and each payload passes
        // this test before it is added. The subtraction therefore cannot wrap, as a sum with a
        // huge payloadSize could.
        if (out.payloadSize > fileSize - offset)
            throw DeltaError(fmt::format("The delta's payload of '{}' runs past the end of the file", out.path));
        out.payloadOffset = offset;
        offset += out.payloadSize;
    }
    if (offset != fileSize)
        throw DeltaError(fmt::format("The delta has {} bytes after its last payload", fileSize - offset));
    return index;
}

DeltaIndex ReadDeltaIndex(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw DeltaError(fmt::format("Cannot read the delta {}: {}", text::PathText(file), ec.message()));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DeltaError(fmt::format("Cannot open the delta {}", text::PathText(file)));
    return ReadDeltaIndex(in, size);
}

// Does not look at the stream's state: a failed write stays recorded there, and MakeDelta tests it
// after closing. Each payloadSize must be final by now, because the reader derives the offsets
// from them.
void WriteDeltaIndex(std::ostream& out, const DeltaIndex& index) {
    out.write(kMagic, sizeof kMagic);
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(index.bases.size()));
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(index.outputs.size()));
    for (const BaseFile& base : index.bases) {
        PutPath(out, base.path);
        Put<std::uint64_t>(out, base.size);
        out.write(reinterpret_cast<const char*>(base.sha256.data()), base.sha256.size());
    }
    for (const OutputFile& file : index.outputs) {
        PutPath(out, file.path);
        Put<std::uint64_t>(out, file.size);
        out.write(reinterpret_cast<const char*>(file.sha256.data()), file.sha256.size());
        Put<std::uint8_t>(out, static_cast<std::uint8_t>(file.how));
        Put<std::uint8_t>(out, file.flags);
        Put<std::uint32_t>(out, file.base);
        Put<std::uint64_t>(out, file.payloadSize);
    }
}

}  // namespace zelvo::delta
