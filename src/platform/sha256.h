#pragma once
// SHA-256 digest fed in pieces. POSIX: OpenSSL's EVP; Windows: BCrypt (CNG), so the Windows
// program carries no crypto library of its own. Throws ZelvoError when the digest fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvo::platform {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // Ends the digest; the object is not used afterwards.
    Digest Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelvo::platform
