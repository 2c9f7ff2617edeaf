#pragma once
// The vendor's public keys this program trusts, fixed when it was built (ZELVO_SIGNING_KEYS).
// Each launcher executable compiles built_in_signing_keys.cpp with its own setting; empty
// means the documents are taken unsigned.
#include "documents/document_signature.h"

namespace zelvo::startup {

const TrustedKeys& BuiltInSigningKeys();

}  // namespace zelvo::startup
