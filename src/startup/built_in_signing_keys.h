#pragma once
// The vendor's public keys this program trusts, fixed when it was built (ZELVO_SIGNING_KEYS).
// Each launcher executable compiles built_in_signing_keys.cpp with its own setting; empty
// means the documents are taken unsigned.
#include <cstdint>

#include "documents/document_signature.h"

namespace zelvo::startup {

const TrustedKeys& BuiltInSigningKeys();
// Its trust generation (ZELVO_TRUST_GENERATION): raised with each key rotation, so that it
// never replaces itself with a launcher that trusts retired keys.
std::int64_t BuiltInTrustGeneration();
// The lowest bootstrap serial it accepts (ZELVO_SERIAL_FLOOR, by default the time the build
// was configured): a bootstrap document signed before this launcher existed is a replay.
std::uint64_t BuiltInSerialFloor();

}  // namespace zelvo::startup
