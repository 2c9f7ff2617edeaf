#include "startup/harfbuzz_loader.h"

#include <fstream>
#include <system_error>

#include "common/errors.h"
#include "platform/known_folders.h"
#include "platform/native_library.h"
#include "platform/process.h"

namespace zelvo::startup {
namespace fs = std::filesystem;

namespace {

// Writes the library beside its final name and renames it into place, so that a start that
// dies half-way never leaves a truncated library that every later start would reuse.
void WriteLibrary(const fs::path& target, std::span<const unsigned char> bytes) {
    const fs::path partial = target.string() + ".partial-" + std::to_string(platform::CurrentProcessId());
    try {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) throw IoError("cannot write " + partial.string());
        // Another start may have won the race meanwhile; its file has the same bytes.
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        ThrowNested<IoError>("cannot write text-shaping library " + target.string());
    }
}

}  // namespace

std::string_view HarfBuzzFileName() { return ZELVO_HARFBUZZ_FILE_NAME; }

fs::path HarfBuzzFolder() { return platform::TempFolder() / "ZelvoInstaller"; }

void LoadHarfBuzzLibrary() { LoadHarfBuzzLibrary(EmbeddedResources()); }

void LoadHarfBuzzLibrary(std::span<const EmbeddedResource> resources) {
    const fs::path folder = HarfBuzzFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("cannot create " + folder.string() + ": " + ec.message());

    const EmbeddedResource* resource = FindResourceEndingWith(resources, HarfBuzzFileName());
    if (!resource) return;
    const fs::path target = folder / fs::path(std::string(HarfBuzzFileName()));
    // An existing file is reused whatever its content: it is never overwritten.
    if (!fs::exists(target)) WriteLibrary(target, resource->bytes);
    platform::LoadNativeLibrary(target);
}

}  // namespace zelvo::startup
