/*
 * Construction and destruction change nothing here, and both pointers stay null.
 */
#include "platform/thread_locale.h"

namespace zelvo::platform {

Utf8ThreadLocale::Utf8ThreadLocale() = default;
Utf8ThreadLocale::~Utf8ThreadLocale() = default;

}  // namespace zelvo::platform
