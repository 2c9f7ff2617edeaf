/*
 * Maps files through three things taken in order: a file handle, a mapping object and a view. Each
 * handle is stored in the local MappedFile as soon as it is obtained, so an exception from a later
 * step releases what was already taken. Moving passes all of them on and leaves the source empty.
 * Close flushes a writable view and throws on failure; the destructor releases without flushing
 * explicitly, so a writer calls Close to learn of errors.
 */
#include "platform/mapped_file.h"

#include <windows.h>

#include <utility>

#include "common/errors.h"
#include "common/system_error.h"

namespace zelvo::platform {

namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& file) {
    // The error code is read before anything else here, since another system call could overwrite
    // it.
    const std::error_code ec(static_cast<int>(::GetLastError()), SystemErrorCategory());
    throw IoError(std::string(what) + ": " + ec.message() + ": " + file.string());
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this == &other) return *this;
    // What this object held goes first, before its fields are overwritten and the handles lost.
    Release();
    path_ = std::move(other.path_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    file_ = std::exchange(other.file_, -1);
    mapping_ = std::exchange(other.mapping_, 0);
    return *this;
}

MappedFile::~MappedFile() { Release(); }

// Undoes the steps in reverse order: view, mapping object, file. The reset fields let it run again
// after Close without closing a handle twice.
void MappedFile::Release() noexcept {
    if (data_) ::UnmapViewOfFile(data_);
    if (mapping_) ::CloseHandle(AsHandle(mapping_));
    // The empty values differ because the calls fail differently: CreateFileW gives
    // INVALID_HANDLE_VALUE, which is -1, and CreateFileMappingW gives null.
    if (file_ != -1) ::CloseHandle(AsHandle(file_));
    data_ = nullptr;
    size_ = 0;
    mapping_ = 0;
    file_ = -1;
}

MappedFile MappedFile::OpenRead(const std::filesystem::path& file) {
    MappedFile mapped;
    mapped.path_ = file;
    // Others may read or delete the file meanwhile, but opening it for writing is refused while
    // this handle is open.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail("Cannot open", file);
    mapped.file_ = reinterpret_cast<std::intptr_t>(handle);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) Fail("Cannot read", file);
    mapped.size_ = static_cast<std::size_t>(size.QuadPart);
    // CreateFileMappingW fails on an empty file, so the object returns with its handle and no
    // view.
    if (mapped.size_ == 0) return mapped;
    // A maximum size of 0, 0 stands for the file's current size.
    const HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) Fail("Cannot map", file);
    mapped.mapping_ = reinterpret_cast<std::intptr_t>(mapping);
    void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!data) Fail("Cannot map", file);
    mapped.data_ = static_cast<std::uint8_t*>(data);
    return mapped;
}

MappedFile MappedFile::CreateWrite(const std::filesystem::path& file, std::uint64_t size) {
    MappedFile mapped;
    mapped.path_ = file;
    mapped.writable_ = true;
    // Share mode 0 keeps others from opening the file until the handle is closed.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail("Cannot create", file);
    mapped.file_ = reinterpret_cast<std::intptr_t>(handle);
    mapped.size_ = static_cast<std::size_t>(size);
    if (size == 0) return mapped;
    // The mapping sets the file's size; a full disk fails here.
    const HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                               static_cast<DWORD>(size & 0xffffffffu), nullptr);
    if (!mapping) Fail("Cannot write", file);
    mapped.mapping_ = reinterpret_cast<std::intptr_t>(mapping);
    // A length of 0 maps everything from the offset to the end of the mapping.
    void* data = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!data) Fail("Cannot map", file);
    mapped.data_ = static_cast<std::uint8_t*>(data);
    return mapped;
}

void MappedFile::Close() {
    if (data_ && writable_) {
        // A count of 0 flushes from data_ to the end of the view. On failure the exception leaves
        // the release to the destructor.
        if (!::FlushViewOfFile(data_, 0)) Fail("Cannot write", path_);
    }
    Release();
}

}  // namespace zelvo::platform
