/*
 * Prepares a release's files in two steps: one lists and vets the source folder, the other mirrors
 * the listed files into a view with uniform modes. The listing recurses, appending relative paths
 * to one shared vector that is then sorted and checked as a whole. The mirroring step takes such a
 * list as given and does not check the names again.
 */
#include "source_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "names.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void CannotRead(const fs::path& path, const std::error_code& ec) {
    throw IoError("cannot read " + path.string() + ": " + ec.message());
}

void ListFolder(const fs::path& source, const fs::path& relative, std::vector<fs::path>& files) {
    const fs::path folder = source / relative;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) CannotRead(folder, ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) CannotRead(folder, ec);
        const fs::path rel = relative / it->path().filename();
        // symlink_status does not follow links, so a link is seen as one and refused instead of
        // being walked or published as its target.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) CannotRead(it->path(), ec);
        if (fs::is_symlink(status)) throw InvalidDataError("links are not published: " + it->path().string());
        if (fs::is_directory(status)) {
            ListFolder(source, rel, files);
        } else if (fs::is_regular_file(status)) {
            if (::access(it->path().c_str(), R_OK) != 0)
                throw IoError("cannot read " + it->path().string() + ": " + std::strerror(errno));
            files.push_back(rel);
        }
    }
    // A failed increment can leave the iterator at the end, which stops the loop before the check
    // inside it. Without this one a partial list would pass as the whole folder.
    if (ec) CannotRead(folder, ec);
}

fs::perms FixedMode(fs::perms mode) {
    const bool executable = (mode & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
    return executable ? fs::perms(0755) : fs::perms(0644);
}

}  // namespace

std::vector<fs::path> ListSourceFiles(const fs::path& source) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        if (ec) CannotRead(source, ec);
        throw InvalidDataError("source folder does not exist: " + source.string());
    }
    std::vector<fs::path> files;
    ListFolder(source, {}, files);
    // Folder iteration has no specified order. Paths compare element by element, so "a/x" sorts
    // before "a-b/x", the reverse of plain string order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file.generic_string());
        RequireWindowsPath("source file", names.back());
    }
    RequireNoCaseCollision("source files", names);
    return files;
}

void MakeFixedModeView(const fs::path& source, const std::vector<fs::path>& files, const fs::path& view) {
    for (const auto& rel : files) {
        const fs::path from = source / rel, to = view / rel;
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (ec) throw IoError("cannot create the folder " + to.parent_path().string() + ": " + ec.message());
        const fs::perms mode = fs::status(from).permissions() & fs::perms::mask;
        const fs::perms fixed = FixedMode(mode);
        // A hard link shares its mode with the source, so correcting it in the view would change
        // the vendor's file. Hence 0644 is linked, while 0600 is copied and the copy set to 0644.
        if (mode == fixed && ::link(from.c_str(), to.c_str()) == 0) continue;
        // Another file system, or links not allowed there: a copy.
        fs::copy_file(from, to, ec);
        if (!ec) fs::permissions(to, fixed, ec);
        if (ec) throw IoError("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    }
}

}  // namespace zelvo::publish
