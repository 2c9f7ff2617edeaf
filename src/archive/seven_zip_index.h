#pragma once
// What a 7z archive holds, read from its headers without decoding any content: the folders
// (independently decodable streams with their coder chains) and the entries in archive order,
// each with its place in a folder. The header may itself be packed (7zz packs it with LZMA);
// it is then decoded with liblzma.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::archive {

struct SevenZipCoder {
    std::string id;                   // method id bytes, e.g. "\x21" for LZMA2
    std::vector<std::uint8_t> props;  // coder properties as stored
    std::uint64_t inStreams = 1, outStreams = 1;
};

struct SevenZipFolder {
    // In stored order; the bind pairs say which feeds which.
    std::vector<SevenZipCoder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bindPairs;  // (in index, out index)
    std::vector<std::uint64_t> packedInputs;                         // in indexes fed by packed streams
    std::vector<std::uint64_t> unpackSizes;                          // one per coder output
    std::uint64_t packOffset = 0;  // file offset of the folder's first packed stream
    std::uint64_t packSize = 0;    // size of its first packed stream
    std::uint64_t packedStreamCount = 0;
    std::optional<std::uint32_t> crc;

    // Size of the output no bind pair consumes: the folder's decoded content.
    std::uint64_t UnpackSize() const;
    // For a chain of one-in, one-out coders reading one packed stream (the shape liblzma's
    // raw decoder runs), the coders from the one that gives the folder's output to the one
    // that reads the packed stream; empty for any other shape.
    std::vector<std::size_t> Chain() const;
};

struct SevenZipEntry {
    std::string name;  // UTF-8, as stored
    bool isFolder = false;
    bool hasStream = false;  // false: an empty file or a folder
    bool isAnti = false;
    std::optional<std::uint32_t> attributes;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    int folder = -1;                   // -1 without a stream
    std::uint64_t offsetInFolder = 0;  // where its content starts in the folder's output

    bool IsLink() const;        // a Unix symlink (or another non-regular Unix type)
    bool IsExecutable() const;  // a Unix mode with an execute bit
};

struct SevenZipIndex {
    std::vector<SevenZipFolder> folders;
    std::vector<SevenZipEntry> entries;

    // Bytes of the files the archive holds, as unpacked.
    std::uint64_t UnpackedBytes() const;
};

// Reads the index of `file`; throws ArchiveError when it is not a readable 7z archive.
SevenZipIndex ReadSevenZipIndex(const std::filesystem::path& file);

// The 7z method ids this program names.
namespace sevenzip_method {
inline const std::string kLzma2{"\x21", 1};
inline const std::string kLzma{"\x03\x01\x01", 3};
inline const std::string kPpmd{"\x03\x04\x01", 3};
}  // namespace sevenzip_method

}  // namespace zelvo::archive
