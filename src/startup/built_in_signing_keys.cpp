#include "startup/built_in_signing_keys.h"

namespace zelvo::startup {

const TrustedKeys& BuiltInSigningKeys() {
    // CMake checked the text's form at build time; a key that still does not decode ends the
    // program at its start, before anything is fetched or trusted.
    static const TrustedKeys keys = ParseTrustedKeys(ZELVO_SIGNING_KEYS);
    return keys;
}

}  // namespace zelvo::startup
