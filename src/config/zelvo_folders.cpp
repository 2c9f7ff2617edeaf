#include "config/zelvo_folders.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/errors.h"
#include "common/text.h"
#include "documents/document_limits.h"
#include "documents/json_mapping.h"
#include "platform/known_folders.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRootName = ".zelvo-chat";
constexpr const char* kPackagesName = ".bundles";
constexpr const char* kManifestName = "integrity.xef";

// A full path with "." and ".." steps resolved and no trailing separator.
fs::path Full(const fs::path& p) {
    fs::path full = fs::absolute(p).lexically_normal();
    if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
    return full;
}

// The root folder's path, without creating it.
fs::path RootPath() {
    fs::path roaming = platform::RoamingAppData();
    if (roaming.empty()) throw PlatformError("the roaming application-data folder is unknown");
    return Full(roaming / kRootName);
}

[[noreturn]] void ThrowIo(const std::string& what, const fs::path& p, int error) {
    throw IoError(fmt::format("{} {}: {}", what, p.string(), std::generic_category().message(error)));
}

std::FILE* OpenForWriting(const fs::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"wb");
#else
    return std::fopen(p.c_str(), "wb");
#endif
}

// Pushes the file's content to the disk so that the rename below never exposes a file whose
// data is still only in the cache.
bool FlushToDisk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

// Makes the rename itself durable (POSIX only; NTFS journals it).
void FlushFolder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

// Writes `content` to a temporary file beside `file` and renames it over `file`: a reader
// sees the old record or the new one, never a truncated one, even after a crash.
void WriteReplacing(const fs::path& file, const std::string& content) {
    const fs::path temp = fs::path(file).concat(".tmp");
    std::FILE* f = OpenForWriting(temp);
    if (!f) ThrowIo("cannot create", temp, errno);
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size() && FlushToDisk(f);
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    std::error_code ec;
    if (!ok) {
        fs::remove(temp, ec);
        ThrowIo("cannot write", temp, error);
    }
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw IoError(fmt::format("cannot replace {}: {}", file.string(), ec.message()));
    }
    FlushFolder(file.parent_path());
}

}  // namespace

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A separator would reach into another folder; a colon would make the name a drive or
    // stream reference on Windows ("C:" joined to a folder replaces it).
    return name.find_first_of("/\\:") == std::string::npos;
}

bool IsUsableVersionName(const std::string& version) {
    if (!IsPlainName(version) || version.front() == '.') return false;
    for (const char* own : {kManifestName, "ZelvoChat.exe", "ZelvoChat.exe.new", "app.exe"})
        if (text::StartsWith(text::ToLowerAscii(version), text::ToLowerAscii(own))) return false;
    return true;
}

ZelvoFolders::path ZelvoFolders::RootFolder() { return Ensure(RootPath()); }

ZelvoFolders::path ZelvoFolders::PackagesFolder() { return Ensure(RootFolder() / kPackagesName); }

ZelvoFolders::path ZelvoFolders::Package(const UpdatePackage& pkg) {
    if (!pkg.PackageName) throw InvalidDataError("a package of the release manifest has no name");
    const std::string& name = *pkg.PackageName;
    if (!IsPlainName(name))
        throw InvalidDataError(fmt::format("package name \"{}\" is not a plain file name", name));
    return File(PackagesFolder(), name);
}

ZelvoFolders::path ZelvoFolders::LauncherPackage() { return File(PackagesFolder(), "launcher.bin"); }
ZelvoFolders::path ZelvoFolders::LatestVersionHeader() { return File(RootFolder(), kManifestName); }
ZelvoFolders::path ZelvoFolders::LauncherEndFile() { return File(RootFolder(), "ZelvoChat.exe"); }
ZelvoFolders::path ZelvoFolders::LauncherEndFileNew() { return File(RootFolder(), "ZelvoChat.exe.new"); }
ZelvoFolders::path ZelvoFolders::EntryApp() { return File(RootFolder(), "app.exe"); }

ZelvoFolders::path ZelvoFolders::VersionFolder(const std::string& version) {
    return Ensure(Combine(RootFolder(), version));
}

std::optional<UpdateManifest> ZelvoFolders::ReadManifestAsync() {
    // Not LatestVersionHeader(): looking for the record must not create the root folder.
    const fs::path file = RootPath() / kManifestName;
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw IoError(fmt::format("cannot examine {}: {}", file.string(), ec.message()));

    std::ifstream in(file, std::ios::binary);
    if (!in) ThrowIo("cannot open", file, errno);
    std::string content;
    char buffer[4096];
    do {
        in.read(buffer, sizeof buffer);
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The same bound as a fetched release manifest; reading stops once it is passed.
        if (content.size() > limits::kMaxReleaseManifestBytes)
            throw JsonError(fmt::format("{}: larger than the limit of {} bytes", file.string(),
                                        limits::kMaxReleaseManifestBytes));
    } while (in);
    if (in.bad()) throw IoError(fmt::format("cannot read {}", file.string()));

    try {
        return json::ReadUpdateManifest(content, json::MemberMatch::Exact);
    } catch (const JsonError& e) {
        throw JsonError(fmt::format("{}: {}", file.string(), e.what()));
    }
}

void ZelvoFolders::WriteManifestAsync(const UpdateManifest& manifest) {
    WriteReplacing(LatestVersionHeader(), json::WriteUpdateManifest(manifest));
}

// std::filesystem's join already lets an absolute second part replace the first.
ZelvoFolders::path ZelvoFolders::Combine(const path& dir, const std::string& s) {
    return Full(s.empty() ? dir : dir / s);
}

ZelvoFolders::path ZelvoFolders::File(const path& dir, const std::string& s) { return Combine(dir, s); }

ZelvoFolders::path ZelvoFolders::Ensure(const path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw IoError(fmt::format("cannot create folder {}: {}", dir.string(), ec.message()));
    return dir;
}

void ZelvoFolders::EnsureAndClean(const path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        fs::remove_all(dir, ec);
        if (ec) throw IoError(fmt::format("cannot delete folder {}: {}", dir.string(), ec.message()));
    } else {
        Ensure(dir);
    }
}

}  // namespace zelvo
