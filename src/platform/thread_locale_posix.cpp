/*
 * Gives the calling thread a UTF-8 character type locale while the object lives, or logs a warning
 * when none of the tried names exists.
 */
#include "platform/thread_locale.h"

#include <locale.h>

#include "common/log.h"

namespace zelvo::platform {

Utf8ThreadLocale::Utf8ThreadLocale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        utf8_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
        if (utf8_) break;
    }
    if (utf8_) previous_ = uselocale(static_cast<locale_t>(utf8_));
    else Log().warn("no UTF-8 locale available; non-ASCII entry names may not unpack");
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
    if (!utf8_) return;
    // Restore first: a locale still in use must not be freed. uselocale acts on the calling
    // thread, so destroy the object on the thread that created it.
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace zelvo::platform
