#pragma once
// A file's bytes mapped into memory: read-only for a file that exists, writable for a new file
// of a given size. Its pages belong to the file, not to the process's anonymous memory, so a
// large file is read or written in place without a buffer of its size.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zelvo::platform {

class MappedFile {
public:
    // Throws IoError naming the file. An empty file maps to no bytes (Data() is null).
    static MappedFile OpenRead(const std::filesystem::path& file);
    // Creates (or truncates) `file` with `size` bytes, mapped for writing.
    static MappedFile CreateWrite(const std::filesystem::path& file, std::uint64_t size);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const std::uint8_t* Data() const { return data_; }
    std::uint8_t* MutableData() { return data_; }
    std::size_t Size() const { return size_; }

    // Writes the mapped pages of a writable mapping back to the file; throws IoError when the
    // system reports a failure (a full disk shows here at the latest). Ends the mapping.
    void Close();

private:
    void Release() noexcept;

    std::filesystem::path path_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool writable_ = false;
    // POSIX: the descriptor; Windows: the file and mapping handles.
    std::intptr_t file_ = -1;
    std::intptr_t mapping_ = 0;
};

}  // namespace zelvo::platform
