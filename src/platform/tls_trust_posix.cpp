/*
 * Returns OpenSSL's certificate folder, where a non-empty environment variable overrides the
 * built-in default.
 */
#include "platform/tls_trust.h"

#include <openssl/x509.h>

#include <cstdlib>

namespace zelvo::platform {

std::string SystemCaFolder() {
    const char* fromEnv = std::getenv(X509_get_default_cert_dir_env());
    return fromEnv && *fromEnv ? fromEnv : X509_get_default_cert_dir();
}

}  // namespace zelvo::platform
