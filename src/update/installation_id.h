#pragma once
// The installation's random id: 128 bits as 32 lower-case hex digits in <root>/installation-id.
// It picks the installation's bucket in a staged rollout (rollout_selection.h), so it must stay
// the same from start to start: it is made once, by the first start that meets a rollout (the
// first install, for a channel published with rollouts), written whole (a temporary file renamed
// over it, <name>.<pid>.tmp, which the leftover cleanup knows), kept by updates, which never
// touch the root's own files, and removed with the root folder when the client is uninstalled.
#include <filesystem>
#include <string>

#include "config/zelvo_folders.h"

namespace zelvo {

inline constexpr const char* kInstallationIdFile = "installation-id";

std::filesystem::path InstallationIdFile(const ZelvoFolders& folders);

// A new random id.
std::string NewInstallationId();

// The installation's id; made and written (with the root folder) when there is none. A file
// that holds no id (cut, edited) is replaced, with a warning: no id can be read from it. Throws
// IoError naming the file when it can be neither read nor written.
std::string ReadOrMakeInstallationId(const ZelvoFolders& folders);

}  // namespace zelvo
