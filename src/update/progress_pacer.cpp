/*
 * Grants the first report, then others by bytes or time since the last granted; refusals change
 * nothing.
 */
#include "update/progress_pacer.h"

namespace zelvo {

bool ProgressPacer::Due(std::int64_t received) {
    const auto now = clock_();
    const bool due = !reported_ || received - lastBytes_ >= pace_.bytes || now - lastTime_ >= pace_.interval;
    if (!due) return false;
    reported_ = true;
    lastBytes_ = received;
    lastTime_ = now;
    return true;
}

}  // namespace zelvo
