#pragma once
// Where the HTTPS client finds the system's trusted CAs. POSIX (OpenSSL): the hashed CA
// folder, where a certificate is read only when a chain needs it instead of parsing the whole
// bundle on the first connection. Windows (Schannel): empty, the system certificate store is
// used by default.
#include <string>

namespace zelvo::platform {

// The folder to hand to the TLS library as its CA path; empty when it needs none.
std::string SystemCaFolder();

}  // namespace zelvo::platform
