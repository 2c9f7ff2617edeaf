#include "platform/thread_locale.h"

namespace zelvo::platform {

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() = default;
ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() = default;

}  // namespace zelvo::platform
