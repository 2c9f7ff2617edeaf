#include "startup/window_module.h"

#include "startup/harfbuzz_loader.h"
#include "ui/win/native_window_host.h"

namespace zelvo::startup {

// The native window is part of the program: nothing to write out or load. It draws with
// DirectWrite, so the program carries no text-shaping library and that step finds nothing.
std::unique_ptr<ui::WindowHost> OpenWindowHost(int, char**) {
    LoadHarfBuzzLibrary();
    return ui::CreateNativeWindowHost();
}

// The box needs neither the temporary folder nor a text-shaping library.
std::unique_ptr<ui::WindowHost> OpenBoxHost(int, char**) { return ui::CreateNativeWindowHost(); }

}  // namespace zelvo::startup
