#pragma once
// One package file: its hash and the comparison with an expected hash.
#include <filesystem>
#include <string>


namespace zelvo {

struct ZelvoArchive {
    std::filesystem::path archiveFile;

    bool Exist() const;
    std::string GetHashAsync() const;
    // False without reading when the file is missing; exact comparison otherwise.
    bool IsEqualAsync(const std::string& hash) const;

    bool operator==(const ZelvoArchive&) const = default;
};

std::string ToString(const ZelvoArchive& v);

}  // namespace zelvo
