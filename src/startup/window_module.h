#pragma once
// Opens the program's window host (see ui/window_host.h). POSIX: the Qt module, which the
// program carries as an embedded resource so that the launcher stays one file wherever it is
// copied: it is written into <temp>/ZelvoInstaller when missing or different, and loaded from
// there. Windows: the native window, linked in.
#include <memory>

#include "ui/window_host.h"

namespace zelvo::startup {

// Loads the module and starts the toolkit. Throws when either fails (no display, for example).
std::unique_ptr<ui::WindowHost> OpenWindowHost(int argc, char** argv);

// The host for a crash box alone: OpenWindowHost, and where that fails (POSIX: a temporary
// folder refused or not writable) the module and the text-shaping library loaded from memory,
// nothing written, so that even those failures reach the user in a box. Throws when that
// fails too (no display).
std::unique_ptr<ui::WindowHost> OpenBoxHost(int argc, char** argv);

}  // namespace zelvo::startup
