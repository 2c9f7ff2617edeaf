#pragma once
// SHA-256 of a file as 64 lower-case hex digits, streamed through a fixed buffer.
#include <filesystem>
#include <string>

namespace zelvo {

class ZelvoHashing {
public:
    static std::string ComputeSha256Async(const std::filesystem::path& file);
};

}  // namespace zelvo
