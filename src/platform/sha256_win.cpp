/*
 * Computes SHA-256 through Windows CNG. The first digest opens an algorithm provider that later
 * ones reuse; each object then owns a hash handle that Update feeds and Final finishes. A failed
 * call ends in Fail, which throws with the call's name and status.
 */
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include "common/errors.h"

namespace zelvo::platform {
namespace {

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
    throw ZelvoError(fmt::format("SHA-256 digest failed: {} (status 0x{:08x})", what, static_cast<unsigned long>(status)));
}

// One algorithm provider for the process; hash objects made from it are independent, so
// parallel digests share it safely.
BCRYPT_ALG_HANDLE Provider() {
    // Initialised once even when threads race here; if opening throws, the next call tries again.
    // The handle is kept until the process ends.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) Fail("BCryptOpenAlgorithmProvider", status);
        return h;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The handle is still null when BCryptCreateHash failed.
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // With a null buffer of size 0, CNG allocates the hash object's memory itself and
    // BCryptDestroyHash frees it.
    const NTSTATUS status = BCryptCreateHash(Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
    // BCryptHashData takes a non-const pointer but only reads the input.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        const NTSTATUS status = BCryptHashData(state_->hash, bytes, piece, 0);
        if (!BCRYPT_SUCCESS(status)) Fail("BCryptHashData", status);
        bytes += piece;
        size -= piece;
    }
}

Sha256::Digest Sha256::Final() {
    Digest digest{};
    // CNG demands the exact digest length here, 32 bytes for SHA-256.
    const NTSTATUS status = BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) Fail("BCryptFinishHash", status);
    return digest;
}

}  // namespace zelvo::platform
