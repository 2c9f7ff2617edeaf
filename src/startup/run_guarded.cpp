/*
 * Turns an exception from the body into a log entry and 0, which the caller cannot tell from a
 * body that returned 0.
 */
#include "startup/run_guarded.h"

#include <exception>

#include "common/log.h"

namespace zelvo::startup {

int RunGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        LogFailure(kFailedStartMessage, std::current_exception());
        return 0;
    }
}

}  // namespace zelvo::startup
