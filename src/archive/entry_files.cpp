#include "archive/detail/entry_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/contained_path.h"
#include "common/errors.h"
#include "common/system_error.h"
#include "common/text.h"
#include "platform/file_operations.h"
#include "platform/long_path.h"

namespace zelvo::archive {
namespace fs = std::filesystem;
namespace {

using text::PathFromUtf8;
using text::PathText;

// The part after the last slash of either kind, and the rest before that slash (empty when
// there is none).
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool IsName(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// Whether an entry that leaves the destination would have to make a folder out there: its
// folder part ends in a name, not in the root or a "..".
bool WouldMakeFolder(std::string_view entryPath) {
    return IsName(SplitLast(SplitLast(entryPath).first).second);
}

std::string ErrnoText(int error) { return CrtFileErrorText(error); }

std::string UniqueName() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format(".zelvo-unpack-{:016x}.part", random());
}

// Opens the temporary file `path` in `folder` through `open`. Output may come before anything
// made the folder (a block decoded out of order, an empty entry): after a failed open the
// folder is made (another thread may be making it at the same moment, which is fine) and the
// open tried once more; a destination that is no folder fails as PrepareDestination says.
template <class Open>
void OpenInFolder(const fs::path& folder, const fs::path& path, Open open) {
    errno = 0;
    if (open()) return;
    PrepareDestination(folder);
    errno = 0;
    if (open()) return;
    throw IoError(fmt::format("Cannot create file {}: {}", PathText(path), ErrnoText(errno)));
}

}  // namespace

std::string DestinationText(const fs::path& dir) {
    std::string destination = PathText(platform::FullPath(dir));
    const char separator = static_cast<char>(fs::path::preferred_separator);
    if (destination.empty() || (destination.back() != '/' && destination.back() != separator)) destination += separator;
    return destination;
}

std::string PrepareDestination(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string destination = DestinationText(dir);
    if (!fs::is_directory(PathFromUtf8(destination), ec))
        throw ArchiveError("Directory does not exist to extract to: " + destination);
    return destination;
}

EntryTarget ResolveEntry(const std::string& destination, const std::string& entryPath) {
    const ContainedPath contained = ResolveContained(entryPath);
    if (contained.result == Containment::Rooted || contained.result == Containment::Climbs)
        throw ArchiveError(WouldMakeFolder(entryPath)
                               ? "Entry is trying to create a directory outside of the destination directory."
                               : "Entry is trying to write a file outside of the destination directory.");
    if (!contained.Inside() || !IsName(SplitLast(entryPath).second))
        throw ArchiveError(fmt::format("Entry '{}' has no file name", entryPath));

    EntryTarget target;
    target.destination = PathFromUtf8(destination);
    target.file = contained.Under(target.destination);
    target.folder = target.file.parent_path();
    return target;
}

PartFile::PartFile(const fs::path& folder) : path_(folder / UniqueName()) {
    OpenInFolder(folder, path_, [this] {
        out_.open(path_, std::ios::binary | std::ios::trunc);
        return out_.is_open();
    });
}

PartFile::~PartFile() {
    if (committed_) return;
    out_.close();
    std::error_code ec;
    fs::remove(path_, ec);
}

void PartFile::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
    if (offset != position_) out_.seekp(offset);  // a hole, or a piece decoded out of order
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    position_ = offset + static_cast<std::int64_t>(size);
    Check("write");
}

void PartFile::CommitAs(const EntryTarget& target, std::int64_t size, bool executable) {
    out_.seekp(0, std::ios::end);
    const std::int64_t end = static_cast<std::int64_t>(out_.tellp());
    if (size > end) {
        out_.seekp(size - 1);
        out_.put('\0');
    }
    out_.close();
    Check("write");
    if (executable) AddExecuteWhereReadable();
    std::error_code ec;
    platform::CreateFolders(target.folder, ec);
    if (ec)
        throw IoError(fmt::format("Cannot create folder {}: {}", PathText(target.folder), ec.message()));
    platform::RenameFile(path_, target.file, ec);
    if (ec) throw IoError(fmt::format("Cannot write file {}: {}", PathText(target.file), ec.message()));
    committed_ = true;
}

void PartFile::Check(const char* what) {
    if (!out_) throw IoError(fmt::format("Cannot {} file {}: {}", what, PathText(path_), ErrnoText(errno)));
}

ScratchFile::ScratchFile(const fs::path& folder) : path_(folder / UniqueName()) {
    OpenInFolder(folder, path_, [this] {
        file_.open(path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        return file_.is_open();
    });
}

ScratchFile::~ScratchFile() {
    file_.close();
    std::error_code ec;
    fs::remove(path_, ec);
}

void ScratchFile::Append(const void* data, std::size_t size) {
    errno = 0;
    file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file_) throw IoError(fmt::format("Cannot write file {}: {}", PathText(path_), ErrnoText(errno)));
}

void ScratchFile::ReadBack(const std::function<void(const std::uint8_t*, std::size_t)>& piece) {
    constexpr std::size_t kPiece = 1 << 20;
    const auto buffer = std::make_unique<std::uint8_t[]>(kPiece);
    errno = 0;
    file_.flush();
    file_.seekg(0);
    while (file_) {
        file_.read(reinterpret_cast<char*>(buffer.get()), kPiece);
        if (file_.gcount() > 0) piece(buffer.get(), static_cast<std::size_t>(file_.gcount()));
    }
    if (!file_.eof()) throw IoError(fmt::format("Cannot read file {}: {}", PathText(path_), ErrnoText(errno)));
    file_.clear();
    file_.seekp(0, std::ios::end);
}

// The execute bit follows the read bits the user's umask left, as a freshly built program
// would get; no other stored attribute is applied.
void PartFile::AddExecuteWhereReadable() {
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

}  // namespace zelvo::archive
