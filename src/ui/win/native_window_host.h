#pragma once
// The Windows installation window: a Win32 window drawn with Direct2D and DirectWrite, linked
// into the program (no UI toolkit, no module to load). Same layout, colours and texts as the
// Qt window, fed by the same observer events through ui/progress_rows.h.
#include <memory>

#include "ui/window_host.h"

namespace zelvo::ui {

// Throws PlatformError when Direct2D or DirectWrite cannot be started.
std::unique_ptr<WindowHost> CreateNativeWindowHost();

}  // namespace zelvo::ui
