/*
 * Fills a caller's buffer through BCryptGenRandom in pieces and throws with the status in hex when
 * one fails.
 */
#include "platform/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include "common/errors.h"

namespace zelvo::platform {

void FillRandom(void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // The count is a 32-bit ULONG, so a 64-bit size goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        // A null algorithm handle is valid only together with this flag.
        const NTSTATUS status = BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            throw ZelvoError(fmt::format("the random source failed: BCryptGenRandom (status 0x{:08x})",
                                         static_cast<unsigned long>(status)));
        out += piece;
        size -= piece;
    }
}

}  // namespace zelvo::platform
