#include "net/tls_policy.h"

#include <atomic>

namespace zelvo::net {
namespace {
// Set once on the start-up thread before any request; read by every transfer on any thread.
std::atomic<bool> tls13Disabled{false};
}  // namespace

void DisableTls13() { tls13Disabled.store(true); }
bool IsTls13Disabled() { return tls13Disabled.load(); }
void ResetTlsPolicyForTests() { tls13Disabled.store(false); }

}  // namespace zelvo::net
