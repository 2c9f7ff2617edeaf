#pragma once
// The safe writing path of unpacked entries, shared by every decoder: where an entry may go
// (never outside the destination), and its content under a temporary name that only a
// complete, checked entry exchanges for its real name.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace zelvo::archive {

// Where one file entry goes, inside the destination.
struct EntryTarget {
    std::filesystem::path destination;  // the extraction folder
    std::filesystem::path folder;       // the entry's folder, resolved
    std::filesystem::path file;         // the entry's file, resolved
};

// The extraction folder as a full path ending with a separator (nothing is created).
std::string DestinationText(const std::filesystem::path& dir);
// The same, after creating the folder when missing (another extraction into the same folder
// may create it at the same moment, which is fine); fails when it still is no folder.
std::string PrepareDestination(const std::filesystem::path& dir);

// Where entry `entryPath` goes under the destination, by the shared containment rule
// (common/contained_path.h). An entry that is rooted, names a drive or climbs out fails as
// "trying to create a directory" when it would need a folder out there and as "trying to
// write a file" otherwise; one without a file name fails too. Nothing on disk is consulted.
EntryTarget ResolveEntry(const std::string& destination, const std::string& entryPath);

// One entry's content under a temporary name in the destination folder. Only a completely
// unpacked entry is renamed to its real name, so a failing entry (a damaged block, a method
// the reader does not support) leaves neither a partial file nor its folders behind, and an
// existing file is replaced as a whole. `folder` is created when missing. Not safe for
// concurrent use.
class PartFile {
public:
    explicit PartFile(const std::filesystem::path& folder);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void WriteAt(std::int64_t offset, const void* data, std::size_t size);
    // Ends the content at `size` bytes (a trailing hole still needs its length), creates the
    // entry's folder and puts the file under its real name, executable when the entry was.
    void CommitAs(const EntryTarget& target, std::int64_t size, bool executable);

private:
    void Check(const char* what);

    std::filesystem::path path_;
    std::ofstream out_;
    std::int64_t position_ = 0;
    bool committed_ = false;
};

// Decoded data parked in the destination folder until its turn comes, under a temporary
// name like a part file's (so an interrupted run's scratch is cleaned like its part files);
// removed when the object goes. `folder` is created when missing. Not safe for concurrent use.
class ScratchFile {
public:
    explicit ScratchFile(const std::filesystem::path& folder);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void Append(const void* data, std::size_t size);
    // Reads everything appended so far, in pieces, from the start.
    void ReadBack(const std::function<void(const std::uint8_t*, std::size_t)>& piece);

private:
    std::filesystem::path path_;
    std::fstream file_;
};

}  // namespace zelvo::archive
