#include "startup/built_in_signing_keys.h"

#include "documents/embedded_keys_marker.h"

namespace zelvo::startup {

// External linkage keeps the whole text, marker included, in the program's file.
extern const char kBuiltInSigningKeysText[];
const char kBuiltInSigningKeysText[] = ZELVO_SIGNING_KEYS_MARKER ZELVO_SIGNING_KEYS;
extern const char kBuiltInTrustGenerationText[];
const char kBuiltInTrustGenerationText[] = ZELVO_TRUST_GENERATION_MARKER ZELVO_TRUST_GENERATION_TEXT;

const TrustedKeys& BuiltInSigningKeys() {
    // CMake checked the text's form at build time; a key that still does not decode ends the
    // program at its start, before anything is fetched or trusted.
    static const TrustedKeys keys =
        ParseTrustedKeys(kBuiltInSigningKeysText + sizeof(ZELVO_SIGNING_KEYS_MARKER) - 1);
    return keys;
}

std::int64_t BuiltInTrustGeneration() { return ZELVO_TRUST_GENERATION; }

std::uint64_t BuiltInSerialFloor() { return ZELVO_SERIAL_FLOOR; }

}  // namespace zelvo::startup
