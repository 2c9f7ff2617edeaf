#pragma once
// Opens the user-interface module (see ui/window_host.h). The program carries it as an
// embedded resource, so the launcher stays one file wherever it is copied: it is written into
// <temp>/ZelvoInstaller when missing or different, and loaded from there.
#include <memory>

#include "ui/window_host.h"

namespace zelvo::startup {

// Loads the module and starts the toolkit. Throws when either fails (no display, for example).
std::unique_ptr<ui::WindowHost> OpenWindowHost(int argc, char** argv);

}  // namespace zelvo::startup
