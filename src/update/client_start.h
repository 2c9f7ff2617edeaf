#pragma once
// How the installed chat client is started: the start target of this platform from the
// release manifest, resolved against the installation's root folder. Every start works out the
// client's start here, once, for the launch decision's value (update/run_inputs.h).
#include <filesystem>
#include <optional>

#include "documents/update_manifest.h"
#include "platform/process.h"

namespace zelvo {

// `bin` of this platform's target joined to the root folder and normalised (an absolute bin
// replaces the root), one argument per entry, the root folder as working folder. Throws
// InvalidDataError naming the member that is absent or null. Touches nothing on disk.
platform::ShellStartInfo CreateProcStartInfo(const UpdateManifest& manifest, const std::filesystem::path& rootFolder);

// The start of `manifest`'s client when the channel's release is the installed one: the record
// (`installed`) names its version (letter case aside) and its start target exists. Nothing when
// an update is needed: nothing recorded, no version, another version, or a start target that a
// run cut short after the old folder went (a kill, a full disk) left missing (logged).
std::optional<platform::ShellStartInfo> CurrentClientStart(const std::optional<UpdateManifest>& installed,
                                                           const UpdateManifest& manifest,
                                                           const std::filesystem::path& rootFolder);

// The installed release's own client start when it is intact: its record names a version and its
// start target exists. An unreadable record or a start target it cannot name is no intact
// installation.
std::optional<platform::ShellStartInfo> IntactClientStart(const std::optional<UpdateManifest>& installed,
                                                          const std::filesystem::path& rootFolder);

}  // namespace zelvo
