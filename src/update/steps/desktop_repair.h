#pragma once
// Backing off from a desktop integration that keeps failing (PowerShell blocked by policy, a
// shortcut maker that reports success without a file): after three failed starts in a row it
// is tried once a day, not at every start. The state is <root>/.desktop-retry, replaced whole:
// "<failed starts in a row> <next try, seconds since the epoch>".
#include <chrono>
#include <string>

#include "update/update_context.h"

namespace zelvo {

struct DesktopRetry {
    int failures = 0;
    std::chrono::system_clock::time_point nextTry{};
};

// The state as recorded; none (or unreadable) is a first try.
DesktopRetry ReadDesktopRetry(const UpdateContext& ctx);
// Whether a repair is due at `now`; when not, logs when the next try is.
bool IsDesktopRepairDue(const UpdateContext& ctx, std::chrono::system_clock::time_point now);
// One more failed start for `version`'s integration; logs when the next try is.
void RecordDesktopFailure(const UpdateContext& ctx, const std::string& version,
                          std::chrono::system_clock::time_point now);
// The integration was completed: the next failure counts from one again.
void ClearDesktopRetry(const UpdateContext& ctx);

}  // namespace zelvo
