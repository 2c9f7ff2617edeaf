#include "startup/harfbuzz_loader.h"

#include <fstream>
#include <system_error>

#include "common/errors.h"
#include "platform/known_folders.h"
#include "platform/native_library.h"
#include "platform/private_folder.h"
#include "platform/process.h"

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

std::string_view HarfBuzzFileName() { return ZELVO_HARFBUZZ_FILE_NAME; }

fs::path HarfBuzzFolder() { return platform::TempFolder() / "ZelvoInstaller"; }

void LoadHarfBuzzLibrary() { LoadHarfBuzzLibrary(EmbeddedResources()); }

void LoadHarfBuzzLibrary(std::span<const EmbeddedResource> resources) {
    const fs::path folder = HarfBuzzFolder();
    platform::EnsurePrivateFolder(folder);

    const EmbeddedResource* resource = FindResourceEndingWith(resources, HarfBuzzFileName());
    if (!resource) return;
    const fs::path target = folder / fs::path(std::string(HarfBuzzFileName()));
    // An existing file is reused whatever its content (it is never overwritten), but only when
    // this user alone could have put it there.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) WriteLibraryFile(target, resource->bytes);
    platform::RequirePrivateFile(target);
    platform::LoadNativeLibrary(target);
}

}  // namespace zelvo::startup
