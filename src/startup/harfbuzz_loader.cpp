#include "startup/harfbuzz_loader.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "platform/known_folders.h"
#include "platform/native_library.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace zelvo::startup {
namespace fs = std::filesystem;

// Writes the library beside its final name and renames it into place, so that a start that
// dies half-way never leaves a truncated library that every later start would reuse.
void WriteLibraryFile(const fs::path& target, std::span<const unsigned char> bytes) {
    const fs::path partial = target.string() + ".partial-" + std::to_string(platform::CurrentProcessId());
    try {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) throw IoError("cannot write " + partial.string());
        // The user's own only, whatever the umask: the next start refuses anything else.
        fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write);
        // Another start may have won the race meanwhile; its file has the same bytes.
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        ThrowNested<IoError>("cannot write native library " + target.string());
    }
}

namespace {

platform::Sha256::Digest DigestOf(std::span<const unsigned char> bytes) {
    platform::Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Final();
}

// Size first: a truncated or empty file is told apart without reading it.
bool HasContent(const fs::path& file, std::span<const unsigned char> bytes) {
    std::error_code ec;
    if (fs::file_size(file, ec) != bytes.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    platform::Sha256 digest;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw IoError("cannot read " + file.string());
    return digest.Final() == DigestOf(bytes);
}

}  // namespace

void PlaceLibraryFile(const fs::path& target, std::span<const unsigned char> bytes) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        // Judged before it is read: a link or another user's file is refused, never followed.
        platform::RequirePrivateFile(target);
        if (HasContent(target, bytes)) return;
        // Loading a truncated library would end the process with SIGBUS, an empty one fails
        // at every start: what differs from the program's own copy is written again.
        Log().info("rewriting {file}: it differs from the library the program carries",
                   fmt::arg("file", target.string()));
    }
    WriteLibraryFile(target, bytes);
    platform::RequirePrivateFile(target);
}

std::string_view HarfBuzzFileName() { return ZELVO_HARFBUZZ_FILE_NAME; }

fs::path HarfBuzzFolder() { return platform::TempFolder() / "ZelvoInstaller"; }

void LoadHarfBuzzLibrary() { LoadHarfBuzzLibrary(EmbeddedResources()); }

void LoadHarfBuzzLibrary(std::span<const EmbeddedResource> resources) {
    const fs::path folder = HarfBuzzFolder();
    platform::EnsurePrivateFolder(folder);

    const EmbeddedResource* resource = FindResourceEndingWith(resources, HarfBuzzFileName());
    if (!resource) return;
    const fs::path target = folder / fs::path(std::string(HarfBuzzFileName()));
    PlaceLibraryFile(target, resource->bytes);
    platform::LoadNativeLibrary(target);
}

}  // namespace zelvo::startup
