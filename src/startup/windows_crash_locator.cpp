#include "startup/windows_crash_locator.h"

#include "platform/message_box.h"
#include "platform/process_exit.h"

namespace zelvo::startup {

int WindowsCrashLocator::MessageBox(void* /*hWnd*/, const std::string& text, const std::string& caption,
                                    std::uint32_t type) {
    // The platform box never has an owner; the crash box is the only caller and passes none.
    return platform::ShowMessageBox(text, caption, type);
}

void WindowsCrashLocator::PerformCrash(const std::string& message) {
    // The answer does not matter: the process ends whether or not the box could be shown.
    MessageBox(nullptr, message, kCaption, kBoxType);
    platform::ExitProcess(kExitCode);
}

}  // namespace zelvo::startup
