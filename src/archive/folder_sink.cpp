/*
 * Takes the decoded bytes of one 7z folder in pieces, cuts them at entry boundaries, writes the
 * wanted entries to part files and checks the CRCs the archive states. The constructor lists the
 * folder's non-empty entries by offset, Write finds the entries a piece covers, and WriteEntry
 * records it under that entry's mutex. The piece that brings the byte count to the full size runs
 * Complete, which joins the piece CRCs and commits the file. CheckComplete has to wait until the
 * last Write has returned, because it reads the done flags without locking.
 */
#include "archive/detail/folder_sink.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "common/errors.h"

namespace zelvo::archive {

FolderSink::FolderSink(const SevenZipIndex& index, int folder, const std::vector<std::optional<EntryTarget>>& targets,
                       std::filesystem::path destination, std::string archiveText)
    : destination_(std::move(destination)), archiveText_(std::move(archiveText)) {
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const SevenZipEntry& info = index.entries[i];
        if (info.folder != folder || info.size == 0) continue;  // empty ones are made without decoding
        auto e = std::make_unique<Entry>();
        e->info = &info;
        // The sink keeps pointers into `index` and `targets`, so both must outlive it. A null
        // target means the entry is still decoded and checked, but not written.
        e->target = targets[i] ? &*targets[i] : nullptr;
        entries_.push_back(std::move(e));
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return a->info->offsetInFolder < b->info->offsetInFolder; });
}

FolderSink::~FolderSink() = default;

void FolderSink::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Finds the first entry that starts after `offset`. With A at 0 (100 bytes) and B at 100 (50
    // bytes), 40 bytes at offset 80 find B; the loop then steps back to A for 20 bytes at 80 and
    // gives B the other 20 at 0.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), offset,
                               [](std::uint64_t at, const auto& e) { return at < e->info->offsetInFolder; });
    if (it == entries_.begin()) throw ArchiveError(fmt::format("Decoded data of archive {} lies before its folder's first entry", archiveText_));
    // `it` is one past the entry the data starts in; a header may state a folder larger than its
    // entries, so running past the last entry is an archive error, never a step past the end.
    const auto beyond = [&] {
        return ArchiveError(fmt::format("Decoded data of archive {} lies beyond its folder's entries", archiveText_));
    };
    for (;;) {
        Entry& e = **std::prev(it);
        const std::uint64_t inEntry = offset - e.info->offsetInFolder;
        if (inEntry >= e.info->size) throw beyond();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, e.info->size - inEntry));
        WriteEntry(e, inEntry, data, n);
        offset += n;
        data += n;
        size -= n;
        if (size == 0) return;
        if (it == entries_.end()) throw beyond();
        ++it;
    }
}

void FolderSink::WriteEntry(Entry& e, std::uint64_t offsetInEntry, const std::uint8_t* data, std::size_t size) {
    // The CRC is computed before the lock is taken, so threads with pieces of the same entry wait
    // only for the file write and the bookkeeping.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
    std::lock_guard lock(e.mutex);
    if (e.target) {
        if (!e.part) e.part = std::make_unique<PartFile>(destination_);
        e.part->WriteAt(static_cast<std::int64_t>(offsetInEntry), data, size);
    }
    // A piece that continues the last one joins it, so data coming in order keeps one segment.
    if (!e.segments.empty() && e.segments.back().offset + e.segments.back().size == offsetInEntry) {
        Segment& last = e.segments.back();
        last.crc = static_cast<std::uint32_t>(crc32_combine(last.crc, crc, static_cast<z_off_t>(size)));
        last.size += size;
    } else {
        e.segments.push_back(Segment{offsetInEntry, size, crc});
    }
    e.written += size;
    if (e.written == e.info->size) Complete(e);
}

void FolderSink::Complete(Entry& e) {
    std::sort(e.segments.begin(), e.segments.end(), [](const Segment& a, const Segment& b) { return a.offset < b.offset; });
    uLong crc = 0;
    std::uint64_t expectedOffset = 0;
    for (const Segment& s : e.segments) {
        // The byte count alone does not prove coverage: in a 10-byte entry, bytes 0 to 4 delivered
        // twice also add up to 10, but the second segment starts at 0 where 5 is expected.
        if (s.offset != expectedOffset) throw ArchiveError(fmt::format("Entry '{}' of archive {} was decoded twice in part", e.info->name, archiveText_));
        crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.size));
        expectedOffset += s.size;
    }
    if (e.info->crc && crc != *e.info->crc)
        throw ArchiveError(fmt::format("Cannot unpack entry '{}' of archive {}: CRC error", e.info->name, archiveText_));
    e.segments.clear();
    e.segments.shrink_to_fit();
    if (e.part) {
        e.part->CommitAs(*e.target, static_cast<std::int64_t>(e.info->size), e.info->IsExecutable());
        e.part.reset();
    }
    e.done = true;
}

void FolderSink::CheckComplete() const {
    for (const auto& e : entries_)
        if (!e->done)
            throw ArchiveError(fmt::format("Entry '{}' of archive {} was not decoded whole", e->info->name, archiveText_));
}

}  // namespace zelvo::archive
