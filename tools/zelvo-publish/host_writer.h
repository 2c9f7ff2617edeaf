#pragma once
// Every change the release tool makes to a host tree goes through a HostWriter, so that a
// test can make any one of them fail and check that the tree is restored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::publish {

class HostWriter {
public:
    virtual ~HostWriter() = default;

    // Each throws IoError naming the path and the system's reason.
    // One new folder; its mode comes from the umask and the parent's set-group-id bit.
    virtual void MakeFolder(const std::filesystem::path& folder) = 0;
    // A new file (an existing one is an error) with `content` and `mode`.
    virtual void WriteFile(const std::filesystem::path& file, std::string_view content, std::filesystem::perms mode) = 0;
    virtual void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::filesystem::perms mode) = 0;
    // A second name for an existing file (same bytes, mode and owner: the undo copy of a file
    // about to be replaced).
    virtual void Link(const std::filesystem::path& existing, const std::filesystem::path& link) = 0;
    // Atomic: `to` is replaced when it exists.
    virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Undo and clean-up: never throw (they run while a failure unwinds); the reason when they
    // did not succeed.
    virtual std::optional<std::string> Remove(const std::filesystem::path& path) noexcept = 0;  // recursively
    virtual std::optional<std::string> MoveBack(const std::filesystem::path& from, const std::filesystem::path& to) noexcept = 0;
};

// The real file system.
class DiskWriter final : public HostWriter {
public:
    void MakeFolder(const std::filesystem::path& folder) override;
    void WriteFile(const std::filesystem::path& file, std::string_view content, std::filesystem::perms mode) override;
    void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::filesystem::perms mode) override;
    void Link(const std::filesystem::path& existing, const std::filesystem::path& link) override;
    void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::optional<std::string> Remove(const std::filesystem::path& path) noexcept override;
    std::optional<std::string> MoveBack(const std::filesystem::path& from, const std::filesystem::path& to) noexcept override;
};

// The writer of the program (a DiskWriter).
HostWriter& Disk();

}  // namespace zelvo::publish
