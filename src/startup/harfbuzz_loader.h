#pragma once
// The UI toolkit binds to the HarfBuzz text-shaping library under one file name. The program
// carries that library as an embedded resource, writes it into <temp>/ZelvoInstaller (again
// whenever the file there differs) and loads it from there before the toolkit starts. The temporary folder is the user's own; the
// folder and the library must be too (see platform/private_folder.h), or nothing is loaded.
#include <filesystem>
#include <span>
#include <string_view>

#include "startup/embedded_resources.h"

namespace zelvo::startup {

// The file name the toolkit binds to (a build setting; "libharfbuzz.so.0" on Debian).
std::string_view HarfBuzzFileName();

// <temp>/ZelvoInstaller
std::filesystem::path HarfBuzzFolder();

// Writes an embedded library to `target` in a private folder: beside its final name first (the
// user's own only), then renamed into place, so no start ever sees half a library.
void WriteLibraryFile(const std::filesystem::path& target, std::span<const unsigned char> bytes);

// Makes `target` hold exactly `bytes` (size and SHA-256 compared), writing it as above when it
// is missing or differs, and checks that only this user could have changed it. Throws IoError
// naming the file when it cannot be written or is refused.
void PlaceLibraryFile(const std::filesystem::path& target, std::span<const unsigned char> bytes);

// Uses the program's embedded resources.
void LoadHarfBuzzLibrary();

// Finds the resource whose name ends with the library's file name (none: nothing to do),
// places it in the folder (PlaceLibraryFile), then loads it. Throws when the file cannot be
// written or loaded, or when the folder or the file could have been changed by another user.
void LoadHarfBuzzLibrary(std::span<const EmbeddedResource> resources);

}  // namespace zelvo::startup
