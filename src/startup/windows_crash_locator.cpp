#include "startup/windows_crash_locator.h"

namespace zelvo::startup {

int WindowsCrashLocator::PerformCrash(const std::string& message, const Presenter& present) {
    present(message, kCaption, kBoxType);
    return kExitCode;
}

}  // namespace zelvo::startup
