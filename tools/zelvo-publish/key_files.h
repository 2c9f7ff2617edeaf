#pragma once
// The vendor's signing key pair on disk: <base>.key holds the secret key (mode 0600, one line
// "ed25519-secret <Base64>"), <base>.pub the public key in Base64, the form that the launcher's
// ZELVO_SIGNING_KEYS build setting takes.
#include <filesystem>

#include "documents/document_signature.h"

namespace zelvo::publish {

// Refuses to replace an existing file: a lost secret key cannot be made again.
PublicKey WriteNewKeyPair(const std::filesystem::path& base);
SecretKey ReadSigningKey(const std::filesystem::path& file);

}  // namespace zelvo::publish
