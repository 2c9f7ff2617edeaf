/*
 * Returns an empty string, so callers have no folder to set.
 */
#include "platform/tls_trust.h"

namespace zelvo::platform {

std::string SystemCaFolder() { return {}; }

}  // namespace zelvo::platform
