#pragma once
// The delta file: what turns the installed files of one package (the base) into the files of
// the package's next release. Little-endian throughout:
//
//   "ZVDELTA1"                                 8 bytes
//   u32 base count, u32 output count
//   base files, each:   u16 path bytes, path (UTF-8, '/'), u64 size, 32 bytes SHA-256
//   output files, each: u16 path bytes, path, u64 size, 32 bytes SHA-256, u8 how, u8 flags,
//                       u32 base (an index into the base files; 0xffffffff for none),
//                       u64 payload bytes
//   the payloads, in output order, one after another, up to the end of the file
//
// An output is made `how`: SameAsBase (no payload: the base file's bytes, found by its hash,
// wherever it lies), Patch (a zstd frame whose reference prefix is the base file) or Whole (a
// zstd frame alone). Frames carry their content size and checksum. Paths are relative, to the
// base release's version folder for a base file and to the new one for an output; a path that
// is rooted, climbs out or names a drive refuses the whole delta. Counts and path lengths are
// bounded, and the payloads must fill the file exactly, so a hostile index costs no more than
// its own bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/errors.h"

namespace zelvo::delta {

using Digest = std::array<std::uint8_t, 32>;

// A delta that cannot be read, does not fit its base, or does not give the expected files.
class DeltaError : public ZelvoError {
public:
    using ZelvoError::ZelvoError;
};

inline constexpr std::uint32_t kMaxFiles = 1u << 20;
inline constexpr std::uint16_t kMaxPathBytes = 4096;
inline constexpr std::uint32_t kNoBase = 0xffffffffu;

enum class How : std::uint8_t { SameAsBase = 0, Patch = 1, Whole = 2 };
inline constexpr std::uint8_t kExecutable = 1;  // flags: the file is a program

struct BaseFile {
    std::string path;
    std::uint64_t size = 0;
    Digest sha256{};
    bool operator==(const BaseFile&) const = default;
};

struct OutputFile {
    std::string path;
    std::uint64_t size = 0;
    Digest sha256{};
    How how = How::Whole;
    std::uint8_t flags = 0;
    std::uint32_t base = kNoBase;
    std::uint64_t payloadSize = 0;
    std::uint64_t payloadOffset = 0;  // from the start of the file; worked out while reading
    bool operator==(const OutputFile&) const = default;
};

struct DeltaIndex {
    std::vector<BaseFile> bases;
    std::vector<OutputFile> outputs;
    std::uint64_t indexSize = 0;  // bytes before the first payload
};

// Reads and checks the index of the delta file `file` (bounds, paths, base references,
// payload sizes against the file's size). Throws DeltaError naming what is wrong.
DeltaIndex ReadDeltaIndex(const std::filesystem::path& file);
DeltaIndex ReadDeltaIndex(std::istream& in, std::uint64_t fileSize);

// Writes the index; payloadOffset is not written (it follows from the order).
void WriteDeltaIndex(std::ostream& out, const DeltaIndex& index);

}  // namespace zelvo::delta
