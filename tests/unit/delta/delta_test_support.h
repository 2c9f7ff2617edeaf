#pragma once
// Folders of small files for the delta tests: written from a map of relative path -> content,
// and read back the same way, so a test compares whole folders at once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "delta/delta_make.h"

namespace zelvo::testing {

using Files = std::map<std::string, std::string>;

inline void WriteFiles(const std::filesystem::path& folder, const Files& files) {
    for (const auto& [path, content] : files) {
        const auto file = folder / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
}

inline Files ReadFiles(const std::filesystem::path& folder) {
    Files files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

inline std::vector<delta::SourceFile> Sources(const std::filesystem::path& folder, const Files& files) {
    std::vector<delta::SourceFile> sources;
    for (const auto& [path, content] : files) sources.push_back({path, folder / path, false});
    return sources;
}

// Bytes no compressor shrinks, the same for the same seed.
inline std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// `bytes` with a few changes spread over it.
inline std::string Scattered(std::string bytes, int changes) {
    for (int i = 1; i <= changes; ++i) bytes[bytes.size() * i / (changes + 1)] ^= 0x5a;
    return bytes;
}

}  // namespace zelvo::testing
