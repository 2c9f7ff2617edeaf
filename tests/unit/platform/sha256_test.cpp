// The platform's SHA-256 (OpenSSL on POSIX, BCrypt on Windows) against the standard vectors,
// fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/sha256.h"

namespace zelvo::platform {
namespace {

// Writes two lower-case digits per byte, high nibble first, to match the spelling of the expected
// hashes: the byte 0xe3 gives e3.
std::string Hex(const Sha256::Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) out += {kDigits[b >> 4], kDigits[b & 0x0f]};
    return out;
}

TEST(Sha256Test, StandardVectorsWholeAndInPieces) {
    struct Case {
        std::string input, hash;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Sha256 whole;
        whole.Update(c.input.data(), c.input.size());
        EXPECT_EQ(Hex(whole.Final()), c.hash) << c.input.size() << " bytes";
        Sha256 pieces;
        // The step grows as 1, 4, 13, 40, so pieces start at offsets 0, 1, 5, 18 and do not line
        // up with SHA-256's 64-byte blocks. std::min trims the last piece: the 56-byte input goes
        // in as 1, 4, 13 and 38 bytes. The empty input never enters the loop, so Final then runs
        // without any Update.
        for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1)
            pieces.Update(c.input.data() + at, std::min(step, c.input.size() - at));
        EXPECT_EQ(Hex(pieces.Final()), c.hash) << c.input.size() << " bytes in pieces";
    }
}

}  // namespace
}  // namespace zelvo::platform
