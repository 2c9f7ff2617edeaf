/*
 * Fills a caller's buffer from OpenSSL's RAND_bytes in pieces and throws at the first piece that
 * fails.
 */
#include "platform/random_bytes.h"

#include <openssl/rand.h>

#include <climits>

#include "common/errors.h"

namespace zelvo::platform {

void FillRandom(void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // RAND_bytes takes its count as an int, so a larger size must be split.
        const int piece = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(out, piece) != 1) throw ZelvoError("the random source failed");
        out += piece;
        size -= static_cast<std::size_t>(piece);
    }
}

}  // namespace zelvo::platform
