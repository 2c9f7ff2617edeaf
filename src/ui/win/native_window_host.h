#pragma once
// The Windows installation window: a Win32 window drawn with Direct2D and DirectWrite, linked
// into the program (no UI toolkit, no module to load). Same layout, colours and texts as the
// Qt window, fed by the same observer events through ui/progress_rows.h.
#include <memory>

#include "ui/window_host.h"

namespace zelvo::ui {

// Direct2D and DirectWrite are started at the window's first paint; when they cannot be, the
// failure is logged and the window stays plain while the run goes on.
std::unique_ptr<WindowHost> CreateNativeWindowHost();

}  // namespace zelvo::ui
