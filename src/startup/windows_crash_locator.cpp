#include "startup/windows_crash_locator.h"

#include "common/log.h"

namespace zelvo::startup {

int WindowsCrashLocator::PerformCrash(const std::string& message, const Presenter& present) {
    // Written before the box, so the log holds what the user saw even when the box is not
    // dismissed, or the failure came before any other line (host down, certificate, signature).
    Log().error(WithFailureText(kCaption, message));
    present(message, kCaption, kBoxType);
    return kExitCode;
}

}  // namespace zelvo::startup
