#include "startup/window_module.h"

#include "ui/win/native_window_host.h"

namespace zelvo::startup {

// The native window is part of the program: nothing to write out or load.
std::unique_ptr<ui::WindowHost> OpenWindowHost(int, char**) { return ui::CreateNativeWindowHost(); }

}  // namespace zelvo::startup
