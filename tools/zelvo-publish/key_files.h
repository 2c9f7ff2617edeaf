#pragma once
// The vendor's signing key pair on disk: <base>.key holds the secret key (mode 0600, one line
// "ed25519-secret <Base64>"), <base>.pub the public key in Base64, the form that the launcher's
// ZELVO_SIGNING_KEYS build setting takes.
#include <filesystem>
#include <optional>
#include <string>

#include "documents/document_signature.h"

namespace zelvo::publish {

// Refuses to replace an existing file: a lost secret key cannot be made again.
PublicKey WriteNewKeyPair(const std::filesystem::path& base);
// Refuses a key file that its group or others may read or write.
SecretKey ReadSigningKey(const std::filesystem::path& file);
// Public keys from a file (BASE.pub) or from the text itself; none for none.
std::optional<TrustedKeys> ReadPublicKeys(const std::optional<std::string>& fileOrText);

}  // namespace zelvo::publish
