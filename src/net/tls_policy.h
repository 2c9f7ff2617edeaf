#pragma once
// Process-wide TLS switch: when TLS 1.3 is disabled, every HTTPS connection of the process
// negotiates TLS 1.2 or lower. Set once at start, before the first request.

namespace zelvo::net {

void DisableTls13();
bool IsTls13Disabled();
// Tests only: back to the default (TLS 1.3 allowed).
void ResetTlsPolicyForTests();

}  // namespace zelvo::net
