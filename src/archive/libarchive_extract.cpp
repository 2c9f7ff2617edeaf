#include "archive/detail/libarchive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "archive/detail/entry_files.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/thread_locale.h"

namespace zelvo::archive {
namespace fs = std::filesystem;

namespace {

// Block size for reading the archive file; entries are written block by block as libarchive
// decodes them, so memory stays flat whatever the package size. Folders coded with LZMA2
// alone or behind the simple filters are decoded by our own reader instead (package_unpack).
constexpr std::size_t kReadBlockSize = 64 * 1024;

using text::PathText;

// The entry's name as UTF-8. libarchive converts it through the locale's code page, which may
// lack the name's characters (a Windows code page other than UTF-8): then the wide form, which
// 7z stores, is converted here.
std::optional<std::string> EntryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (!wide) return std::nullopt;
    try {
        const auto u8 = fs::path(wide).u8string();
        return std::string(u8.begin(), u8.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct ArchiveReadFree {
    void operator()(::archive* a) const { archive_read_free(a); }  // closes as well
};
using ArchiveReader = std::unique_ptr<::archive, ArchiveReadFree>;

// The overload matching the platform's path characters is the one used.
[[maybe_unused]] int OpenArchiveFile(::archive* a, const char* file) { return archive_read_open_filename(a, file, kReadBlockSize); }
[[maybe_unused]] int OpenArchiveFile(::archive* a, const wchar_t* file) { return archive_read_open_filename_w(a, file, kReadBlockSize); }

std::string ArchiveErrorText(::archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

class Extraction {
public:
    Extraction(const fs::path& archiveFile, const fs::path& dir, const std::vector<bool>& write)
        : archiveFile_(archiveFile), archiveText_(PathText(archiveFile)), dir_(dir), write_(write) {}

    void Run() {
        // Entry names are taken as UTF-8; the reader must see a UTF-8 locale on this thread
        // before it is created, since it caches the character set on first use.
        platform::Utf8ThreadLocale utf8;  // non-ASCII entry names
        ArchiveReader reader(archive_read_new());
        if (!reader) throw ArchiveError("Cannot allocate an archive reader");
        ::archive* a = reader.get();
        archive_read_support_format_7zip(a);
        archive_read_support_filter_all(a);
        if (OpenArchiveFile(a, archiveFile_.c_str()) != ARCHIVE_OK)
            throw ArchiveError(fmt::format("Cannot open {} as a 7z archive: {}", archiveText_, ArchiveErrorText(a)));

        for (;;) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) break;
            if (r == ARCHIVE_WARN) Warn(a);
            else if (r != ARCHIVE_OK)
                throw ArchiveError(fmt::format("Cannot read the entries of archive {}: {}", archiveText_, ArchiveErrorText(a)));
            // Entries a later package or entry replaces are skipped, not written.
            if (next_ >= write_.size() || write_[next_]) Entry(a, entry);
            ++next_;
        }
    }

private:
    void Entry(::archive* a, archive_entry* entry) {
        const std::optional<std::string> nameText = EntryName(entry);
        if (!nameText) throw ArchiveError(fmt::format("An entry of archive {} has no readable name", archiveText_));
        const char* name = nameText->c_str();
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) return;  // folders come into being only through their files
        if (type != AE_IFREG || archive_entry_hardlink(entry)) {
            // Links (and device or pipe entries) could point anywhere; they are never created.
            Log().warn("skipped entry {entry} of archive {archive}: only plain files are unpacked",
                       fmt::arg("entry", name), fmt::arg("archive", archiveText_));
            return;
        }

        const std::string destination = PrepareDestination(dir_);
        const EntryTarget target = ResolveEntry(destination, name);

        PartFile part(target.destination);
        std::int64_t end = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) {
                end = std::max<std::int64_t>(end, offset);
                break;
            }
            // A warning while decoding is the reader's checksum mismatch: the content is not
            // what was packed, so the entry fails instead of leaving a corrupted file.
            if (r != ARCHIVE_OK)
                throw ArchiveError(fmt::format("Cannot unpack entry '{}' of archive {}: {}", name, archiveText_,
                                               ArchiveErrorText(a)));
            if (block && size) part.WriteAt(offset, block, size);
            end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
        }

        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        part.CommitAs(target, end, executable);
    }

    void Warn(::archive* a) {
        Log().warn("archive {archive}: {message}", fmt::arg("archive", archiveText_),
                   fmt::arg("message", ArchiveErrorText(a)));
    }

    const fs::path& archiveFile_;
    const std::string archiveText_;
    const fs::path& dir_;
    const std::vector<bool>& write_;
    std::size_t next_ = 0;
};

}  // namespace

void ExtractWithLibarchive(const fs::path& archiveFile, const fs::path& dir, const std::vector<bool>& write) {
    Extraction(archiveFile, dir, write).Run();
}

}  // namespace zelvo::archive
