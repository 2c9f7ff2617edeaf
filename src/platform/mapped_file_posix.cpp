/*
 * Maps files with mmap over a descriptor that the object owns. Both factories fill a local
 * MappedFile step by step and store the descriptor as soon as it exists, so an exception from a
 * later step still closes it through the destructor. Close flushes a writable mapping and throws
 * on failure, while the destructor just releases, so a writer has to call Close to learn of a
 * failed write.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/errors.h"
#include "common/file_copy.h"

namespace zelvo::platform {

namespace {

[[noreturn]] void Fail(const char* what, int error, const std::filesystem::path& file) {
    throw IoError(std::string(what) + ": " + FileFailureText(error, file));
}

}  // namespace

// The member defaults apply first, so the assignment's Release finds nothing to free.
MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this check a self-move would unmap the bytes it is meant to keep.
    if (this == &other) return *this;
    Release();
    path_ = std::move(other.path_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    file_ = std::exchange(other.file_, -1);
    return *this;
}

MappedFile::~MappedFile() { Release(); }

// Resetting the fields makes a second call harmless, as when the destructor runs after Close.
void MappedFile::Release() noexcept {
    if (data_) ::munmap(data_, size_);
    if (file_ >= 0) ::close(static_cast<int>(file_));
    data_ = nullptr;
    size_ = 0;
    file_ = -1;
}

MappedFile MappedFile::OpenRead(const std::filesystem::path& file) {
    MappedFile mapped;
    mapped.path_ = file;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot open", errno, file);
    mapped.file_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail("Cannot read", errno, file);
    if (!S_ISREG(st.st_mode)) throw IoError("Not a file: " + file.string());
    mapped.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps its descriptor but gets no mapping.
    if (mapped.size_ == 0) return mapped;
    void* data = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) Fail("Cannot map", errno, file);
    mapped.data_ = static_cast<std::uint8_t*>(data);
    // Read once from start to end (hash, then decoding): the kernel may read ahead.
    ::madvise(data, mapped.size_, MADV_SEQUENTIAL);
    return mapped;
}

MappedFile MappedFile::CreateWrite(const std::filesystem::path& file, std::uint64_t size) {
    MappedFile mapped;
    mapped.path_ = file;
    mapped.writable_ = true;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("Cannot create", errno, file);
    mapped.file_ = fd;
    mapped.size_ = static_cast<std::size_t>(size);
    if (size == 0) return mapped;
    // The blocks are taken now, so a full disk fails here rather than as a fault while writing.
    if (const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); error != 0) {
        // posix_fallocate returns its error instead of setting errno. These two values can mean
        // that the file system cannot reserve blocks, so just the length is set then.
        if (error != EOPNOTSUPP && error != EINVAL) Fail("Cannot write", error, file);
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("Cannot write", errno, file);
    }
    // MAP_SHARED carries the writes through to the file; a private mapping would keep them in the
    // process.
    void* data = ::mmap(nullptr, mapped.size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) Fail("Cannot map", errno, file);
    mapped.data_ = static_cast<std::uint8_t*>(data);
    return mapped;
}

void MappedFile::Close() {
    // Written pages go to the file as they are let go, so the memory stays that of the file.
    if (data_ && writable_ && ::msync(data_, size_, MS_SYNC) != 0) Fail("Cannot write", errno, path_);
    // When msync fails, the exception skips this call and the mapping lives until the destructor.
    Release();
}

}  // namespace zelvo::platform
