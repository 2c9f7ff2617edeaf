#pragma once
// The rules a release must meet before anything of it is downloaded or written, checked once
// when a run begins: the first endpoint, the version (a usable folder name), the package
// names (plain and unique), the copy targets of "cp" packages (inside the version folder), the
// post-install hooks (known tools with their members) and the client's start target. A broken
// rule throws the error that names the member, so a hostile or mistaken manifest costs no
// download and leaves nothing behind.
#include <filesystem>

#include "config/zelvo_folders.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

void CheckRelease(const ZelvoFolders& folders, const GlobalConfig& cfg, const UpdateManifest& manifest);

// The copy target of a "cp" package inside `versionFolder`; throws InvalidDataError naming the
// package when it would lie outside it.
std::filesystem::path CopyTarget(const std::filesystem::path& versionFolder, const UpdatePackage& pkg);

}  // namespace zelvo
