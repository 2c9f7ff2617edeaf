#pragma once
// How the installed chat client is started: the start target of this platform from the
// release manifest, resolved against the installation's root folder.
#include <filesystem>

#include "documents/update_manifest.h"
#include "platform/process.h"

namespace zelvo {

// `bin` of this platform's target joined to the root folder and normalised (an absolute bin
// replaces the root), one argument per entry, the root folder as working folder. Throws
// InvalidDataError naming the member that is absent or null. Touches nothing on disk.
platform::ShellStartInfo CreateProcStartInfo(const UpdateManifest& manifest, const std::filesystem::path& rootFolder);

}  // namespace zelvo
