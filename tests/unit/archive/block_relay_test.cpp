// The relay between blocks decoded side by side and a consumer that needs their output in
// order: every order in which the blocks write and finish gives the same bytes, in order, and
// one end; parked output goes to a folder made when needed and leaves no scratch file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>

#include "fixtures/temp_profile.h"
#include "archive/detail/block_relay.h"

namespace zelvo::archive {
namespace {
namespace fs = std::filesystem;
using testing::FilesUnder;
using testing::ProfileTest;

class BlockRelayTest : public ProfileTest {
protected:
    // Block b writes the pieces "b0", "b1", ...
    static std::string Piece(std::size_t block, int n) { return std::to_string(block) + "." + std::to_string(n) + ";"; }

    static std::string Expected(std::size_t blocks, int pieces) {
        std::string all;
        for (std::size_t b = 0; b < blocks; ++b)
            for (int n = 0; n < pieces; ++n) all += Piece(b, n);
        return all;
    }

    static void Write(BlockRelay& relay, std::size_t block, int n) {
        const std::string piece = Piece(block, n);
        relay.Write(block, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    }
};

TEST_F(BlockRelayTest, EveryOrderOfWritesAndEndsGivesTheOutputInBlockOrder) {
    // Each step names a block; its first two steps write a piece, its third ends it. Every
    // permutation of the blocks' steps is tried (three blocks, 9!/(3!^3) = 1680 orders).
    constexpr std::size_t kBlocks = 3;
    constexpr int kPieces = 2;
    std::vector<std::size_t> steps;
    for (std::size_t b = 0; b < kBlocks; ++b) steps.insert(steps.end(), kPieces + 1, b);
    const fs::path scratch = profile->Root() / "version";  // made when the first output is parked
    do {
        std::string out;
        int ends = 0;
        {
            BlockRelay relay(kBlocks, scratch, [&](const std::uint8_t* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); },
                             [&] { ++ends; });
            std::vector<int> taken(kBlocks, 0);
            for (const std::size_t b : steps) {
                if (taken[b] < kPieces) Write(relay, b, taken[b]);
                else relay.Finish(b);
                ++taken[b];
            }
        }
        ASSERT_EQ(out, Expected(kBlocks, kPieces)) << ::testing::PrintToString(steps);
        ASSERT_EQ(ends, 1);
        ASSERT_TRUE(!fs::exists(scratch) || FilesUnder(scratch).empty());
    } while (std::next_permutation(steps.begin(), steps.end()));
}

TEST_F(BlockRelayTest, BlocksOnThreadsOfTheirOwn) {
    constexpr std::size_t kBlocks = 8;
    constexpr int kPieces = 500;
    std::string out;
    int ends = 0;
    BlockRelay relay(kBlocks, profile->Root(), [&](const std::uint8_t* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); },
                     [&] { ++ends; });
    std::vector<std::thread> threads;
    for (std::size_t b = kBlocks; b-- > 0;)
        threads.emplace_back([&relay, b] {
            for (int n = 0; n < kPieces; ++n) Write(relay, b, n);
            relay.Finish(b);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(out, Expected(kBlocks, kPieces));
    EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace zelvo::archive
