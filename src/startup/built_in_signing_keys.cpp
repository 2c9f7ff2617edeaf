#include "startup/built_in_signing_keys.h"

namespace zelvo::startup {

const TrustedKeys& BuiltInSigningKeys() {
    // CMake checked the text's form; a failure here still ends in the crash box.
    static const TrustedKeys keys = ParseTrustedKeys(ZELVO_SIGNING_KEYS);
    return keys;
}

}  // namespace zelvo::startup
