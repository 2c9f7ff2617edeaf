/*
 * Computes SHA-256 through one OpenSSL EVP context, which the constructor prepares, Update feeds
 * and Final reads out.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "common/errors.h"

namespace zelvo::platform {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // When this throws, the destructor does not run, but state_ is already built and still frees
    // the context.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ZelvoError("Cannot start a SHA-256 digest");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
    // An empty piece never reaches OpenSSL, so data may be null when size is 0.
    if (size > 0 && EVP_DigestUpdate(state_->ctx.get(), data, size) != 1)
        throw ZelvoError("SHA-256 digest update failed");
}

Sha256::Digest Sha256::Final() {
    Digest digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size) != 1 || size != digest.size())
        throw ZelvoError("SHA-256 digest failed");
    return digest;
}

}  // namespace zelvo::platform
