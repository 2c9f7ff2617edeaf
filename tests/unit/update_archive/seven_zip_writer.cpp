/*
 * Writes a 7z archive through libarchive, one entry per item in the given order, passing paths and
 * link targets on without a check. The locale guard is made before the archive handle, so the
 * handle is freed while the UTF-8 locale is still in force. A result worse than a warning becomes
 * a std::runtime_error, which may leave an incomplete file behind.
 */
#include "seven_zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zelvo::testing {

namespace {
// The writer turns UTF-8 names into UTF-16 through the thread's locale.
struct Utf8ThreadLocale {
    Utf8ThreadLocale() : utf8(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        // Thrown before uselocale, so the thread's locale is still untouched.
        if (!utf8) throw std::runtime_error("no C.UTF-8 locale");
        previous = uselocale(utf8);
    }
    ~Utf8ThreadLocale() {
        // The thread has to leave the locale before it is freed.
        uselocale(previous);
        freelocale(utf8);
    }
    locale_t utf8, previous;
};
}  // namespace

void WriteSevenZip(const std::filesystem::path& file, const std::vector<SevenZipItem>& items,
                   const std::string& compression, int level) {
    Utf8ThreadLocale locale;

    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    auto check = [&](int r, const char* what) {
        // libarchive's codes fall with severity, so ARCHIVE_OK and ARCHIVE_WARN pass while
        // ARCHIVE_FAILED and ARCHIVE_FATAL throw.
        if (r < ARCHIVE_WARN) throw std::runtime_error(std::string(what) + ": " + archive_error_string(a.get()));
    };
    check(archive_write_set_format_7zip(a.get()), "format");
    if (!compression.empty())
        check(archive_write_set_format_option(a.get(), "7zip", "compression", compression.c_str()), "compression");
    if (level >= 0)
        check(archive_write_set_format_option(a.get(), "7zip", "compression-level", std::to_string(level).c_str()),
              "compression-level");
    check(archive_write_open_filename(a.get(), file.c_str()), "open");
    for (const auto& item : items) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), item.path.c_str());
        switch (item.kind) {
            case SevenZipItem::Kind::File:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_set_perm(e.get(), item.perm);
                archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.content.size()));
                break;
            case SevenZipItem::Kind::Folder:
                archive_entry_set_filetype(e.get(), AE_IFDIR);
                archive_entry_set_perm(e.get(), 0755);
                break;
            case SevenZipItem::Kind::Symlink:
                archive_entry_set_filetype(e.get(), AE_IFLNK);
                archive_entry_set_perm(e.get(), 0777);
                archive_entry_set_symlink_utf8(e.get(), item.content.c_str());
                break;
        }
        check(archive_write_header(a.get(), e.get()), "header");
        // An empty file ends with its header. Otherwise the call returns a byte count, or a
        // negative code that is reported as fatal whatever its value.
        if (item.kind == SevenZipItem::Kind::File && !item.content.empty() &&
            archive_write_data(a.get(), item.content.data(), item.content.size()) < 0)
            check(ARCHIVE_FATAL, "data");
    }
    // Closed by hand because the rest of the archive is written here, and the deleter would drop
    // an error.
    check(archive_write_close(a.get()), "close");
}

}  // namespace zelvo::testing
