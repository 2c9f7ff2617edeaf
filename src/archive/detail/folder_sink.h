#pragma once
// Takes a folder's decoded output, in pieces that may arrive out of order from several
// threads, and writes each entry's part of it to the entry's part file at its offset. Each
// entry's CRC is built from the CRCs of its pieces; the thread that completes an entry checks
// the CRC and gives the file its real name. Entries without a target (links, entries a later
// package or entry replaces) are decoded and checked but not written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/detail/entry_files.h"
#include "archive/seven_zip_index.h"

namespace zelvo::archive {

class FolderSink {
public:
    FolderSink(const SevenZipIndex& index, int folder, const std::vector<std::optional<EntryTarget>>& targets,
               std::filesystem::path destination, std::string archiveText);
    ~FolderSink();

    // Thread-safe. `offset` is the position in the folder's output.
    void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // Fails unless every entry of the folder was completed.
    void CheckComplete() const;

private:
    struct Segment {
        std::uint64_t offset, size;
        std::uint32_t crc;
    };
    struct Entry {
        const SevenZipEntry* info = nullptr;
        const EntryTarget* target = nullptr;
        std::mutex mutex;
        std::unique_ptr<PartFile> part;
        std::uint64_t written = 0;
        std::vector<Segment> segments;
        bool done = false;
    };
    void WriteEntry(Entry& e, std::uint64_t offsetInEntry, const std::uint8_t* data, std::size_t size);
    void Complete(Entry& e);

    std::vector<std::unique_ptr<Entry>> entries_;  // by offset in the folder
    std::filesystem::path destination_;
    std::string archiveText_;
};

}  // namespace zelvo::archive
