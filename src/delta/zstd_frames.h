#pragma once
// One zstd frame per output file: with a base file as its reference prefix (a patch) or alone.
// Long-distance matching and a window that covers the prefix and the file, so a match may
// reach back anywhere in the base; the frame records its content size and a checksum.
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace zelvo::delta {

// Encodes `data` (with `prefix` as reference, may be empty) at `level` and appends the frame
// to `out`; returns its bytes. Throws DeltaError when zstd fails, IoError when `out` does.
std::uint64_t EncodeFrame(const std::uint8_t* data, std::size_t size, const std::uint8_t* prefix, std::size_t prefixSize,
                          int level, std::ostream& out);

// Decodes the frame into exactly `size` bytes at `out`. Throws DeltaError unless the frame is
// one whole frame of that content size whose checksum holds.
void DecodeFrame(const std::uint8_t* frame, std::size_t frameSize, const std::uint8_t* prefix, std::size_t prefixSize,
                 std::uint8_t* out, std::size_t size);

}  // namespace zelvo::delta
