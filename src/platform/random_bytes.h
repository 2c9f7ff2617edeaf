#pragma once
// Bytes from the operating system's cryptographic random source, for values that must not
// repeat between machines (an installation's id, a rollout's salt). POSIX: OpenSSL's generator,
// seeded by the kernel; Windows: BCryptGenRandom. Throws ZelvoError when the source fails.
#include <cstddef>

namespace zelvo::platform {

void FillRandom(void* data, std::size_t size);

}  // namespace zelvo::platform
