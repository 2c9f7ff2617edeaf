#include "update/zelvo_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"
#include "common/log.h"
#include "common/record_text.h"
#include "config/zelvo_folders.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

// Block size for reading the archive file; entries are written block by block as libarchive
// decodes them, so memory stays flat whatever the package size.
constexpr std::size_t kReadBlockSize = 64 * 1024;

using text::PathFromUtf8;
using text::PathText;

std::string ErrnoText(int error) { return error ? std::strerror(error) : "unknown error"; }

// libarchive converts 7z's UTF-16 entry names through the calling thread's locale: in the
// "C" locale that the process may run under, non-ASCII names come back NULL or garbled. A
// UTF-8 LC_CTYPE for this thread alone, for the length of the call, leaves the rest of the
// process as it was.
#ifdef _WIN32
// Windows builds of libarchive hand out names through their wide-character form.
struct Utf8ThreadLocale {};
#else
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            utf8_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (utf8_) break;
        }
        if (utf8_) previous_ = uselocale(utf8_);
        else Log().warn("no UTF-8 locale available; non-ASCII entry names may not unpack");
    }
    ~Utf8ThreadLocale() {
        if (!utf8_) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t utf8_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};
#endif

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }  // closes as well
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// The overload matching the platform's path characters is the one used.
[[maybe_unused]] int OpenArchiveFile(archive* a, const char* file) { return archive_read_open_filename(a, file, kReadBlockSize); }
[[maybe_unused]] int OpenArchiveFile(archive* a, const wchar_t* file) { return archive_read_open_filename_w(a, file, kReadBlockSize); }

std::string ArchiveErrorText(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// Where one file entry goes, after the outside-the-destination checks.
struct EntryTarget {
    fs::path destination;  // the extraction folder
    fs::path folder;       // the entry's folder, resolved
    fs::path file;         // the entry's file, resolved
};

// The extraction folder as a full path ending with a separator; created when missing (another
// extraction into the same folder may create it at the same moment, which is fine).
std::string PrepareDestination(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path full = fs::absolute(dir, ec).lexically_normal();
    if (ec) full = dir;
    std::string destination = PathText(full);
    const char separator = static_cast<char>(fs::path::preferred_separator);
    if (destination.empty() || (destination.back() != '/' && destination.back() != separator)) destination += separator;
    if (!fs::is_directory(full, ec)) throw ArchiveError("Directory does not exist to extract to: " + destination);
    return destination;
}

// Splits the entry path at either kind of slash and checks that its folder and file stay
// inside the destination. A rooted entry ("/abs.txt", "\abs.txt") joins as a rooted path and
// so lands outside; ".." components are resolved before the check.
EntryTarget ResolveEntry(const std::string& destination, const std::string& entryPath) {
    std::string path = entryPath;
    for (char& c : path)
        if (c == '\\') c = '/';
    const auto slash = path.rfind('/');
    // A leading slash keeps its folder part rooted: "/abs.txt" lies in "/".
    const std::string folderPart = slash == std::string::npos ? std::string()
                                   : slash == 0                ? path.substr(0, 1)
                                                               : path.substr(0, slash);
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);

    EntryTarget target;
    target.destination = PathFromUtf8(destination);
    target.folder = (target.destination / PathFromUtf8(folderPart)).lexically_normal();
    std::error_code ec;
    if (!fs::exists(target.folder, ec) && !PathText(target.folder).starts_with(destination))
        throw ArchiveError("Entry is trying to create a directory outside of the destination directory.");

    target.file = (target.folder / PathFromUtf8(fileName)).lexically_normal();
    if (!PathText(target.file).starts_with(destination))
        throw ArchiveError("Entry is trying to write a file outside of the destination directory.");
    if (!target.file.has_filename() || target.file.filename() == "." || target.file.filename() == "..")
        throw ArchiveError(fmt::format("Entry '{}' has no file name", entryPath));
    return target;
}

// One entry's content under a temporary name in the destination folder. Only a completely
// unpacked entry is renamed to its real name, so a failing entry (a damaged block, a method
// the reader does not support) leaves neither a partial file nor its folders behind, and an
// existing file is replaced as a whole.
class PartFile {
public:
    explicit PartFile(const fs::path& folder) : path_(folder / UniqueName()) {
        errno = 0;
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) throw IoError(fmt::format("Cannot create file {}: {}", PathText(path_), ErrnoText(errno)));
    }
    ~PartFile() {
        if (committed_) return;
        out_.close();
        std::error_code ec;
        fs::remove(path_, ec);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void WriteAt(std::int64_t offset, const void* data, std::size_t size) {
        if (offset != position_) out_.seekp(offset);  // a hole in a sparse entry
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        position_ = offset + static_cast<std::int64_t>(size);
        Check("write");
    }

    // Ends the content at `size` bytes (a trailing hole still needs its length) and puts the
    // file under its real name, executable when the entry was.
    void CommitAs(const fs::path& file, std::int64_t size, bool executable) {
        if (size > position_) {
            out_.seekp(size - 1);
            out_.put('\0');
        }
        out_.close();
        Check("write");
        if (executable) AddExecuteWhereReadable();
        std::error_code ec;
        fs::rename(path_, file, ec);
        if (ec) throw IoError(fmt::format("Cannot write file {}: {}", PathText(file), ec.message()));
        committed_ = true;
    }

private:
    static std::string UniqueName() {
        thread_local std::mt19937_64 random{std::random_device{}()};
        return fmt::format(".zelvo-unpack-{:016x}.part", random());
    }

    void Check(const char* what) {
        if (!out_) throw IoError(fmt::format("Cannot {} file {}: {}", what, PathText(path_), ErrnoText(errno)));
    }

    // The execute bit follows the read bits the user's umask left, as a freshly built
    // program would get; no other stored attribute is applied.
    void AddExecuteWhereReadable() {
        using fs::perms;
        std::error_code ec;
        const perms current = fs::status(path_, ec).permissions();
        if (ec) return;
        perms add = perms::none;
        if ((current & perms::owner_read) != perms::none) add |= perms::owner_exec;
        if ((current & perms::group_read) != perms::none) add |= perms::group_exec;
        if ((current & perms::others_read) != perms::none) add |= perms::others_exec;
        fs::permissions(path_, add, fs::perm_options::add, ec);
    }

    fs::path path_;
    std::ofstream out_;
    std::int64_t position_ = 0;
    bool committed_ = false;
};

class Extraction {
public:
    Extraction(const fs::path& archiveFile, const fs::path& dir)
        : archiveFile_(archiveFile), archiveText_(PathText(archiveFile)), dir_(dir) {}

    void Run() {
        // Entry names are taken as UTF-8; the reader must see a UTF-8 locale on this thread
        // before it is created, since it caches the character set on first use.
        Utf8ThreadLocale utf8;
        ArchiveReader reader(archive_read_new());
        if (!reader) throw ArchiveError("Cannot allocate an archive reader");
        archive* a = reader.get();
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
            Entry(a, entry);
        }
    }

private:
    void Entry(archive* a, archive_entry* entry) {
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) throw ArchiveError(fmt::format("An entry of archive {} has no readable name", archiveText_));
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

        std::error_code ec, isFolder;
        fs::create_directories(target.folder, ec);
        if (ec && !fs::is_directory(target.folder, isFolder))
            throw IoError(fmt::format("Cannot create folder {}: {}", PathText(target.folder), ec.message()));
        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        part.CommitAs(target.file, end, executable);
    }

    void Warn(archive* a) {
        Log().warn("archive {archive}: {message}", fmt::arg("archive", archiveText_),
                   fmt::arg("message", ArchiveErrorText(a)));
    }

    const fs::path& archiveFile_;
    const std::string archiveText_;
    const fs::path& dir_;
};

}  // namespace

bool ZelvoArchive::Exist() const {
    std::error_code ec;
    return fs::is_regular_file(archiveFile, ec);
}

ZelvoArchive ZelvoArchive::Package(const ZelvoFolders& folders, const UpdatePackage& pkg) {
    return ZelvoArchive{folders.Package(pkg)};
}

std::string ZelvoArchive::GetHashAsync() const { return ZelvoHashing::ComputeSha256Async(archiveFile); }

bool ZelvoArchive::IsEqualAsync(const std::string& hash) const {
    if (!Exist()) return false;
    return GetHashAsync() == hash;
}

void ZelvoArchive::ExtractTo(const fs::path& dir) const { Extraction(archiveFile, dir).Run(); }

std::string ToString(const ZelvoArchive& v) {
    return RecordText("ZelvoArchive").Add("archiveFile", PathText(v.archiveFile)).Add("Exist", v.Exist()).Str();
}

}  // namespace zelvo
