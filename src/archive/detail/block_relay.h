#pragma once
// Passes the output of blocks decoded side by side, in any order and on any threads, to a
// consumer that must see it in block order. The thread of the first unfinished block feeds
// the consumer directly; later blocks park their output in a scratch file that is replayed
// when their turn comes. No thread ever waits for another, and memory does not grow with the
// block size.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/detail/entry_files.h"

namespace zelvo::archive {

class BlockRelay {
public:
    using Consumer = std::function<void(const std::uint8_t*, std::size_t)>;
    // `scratchFolder` holds the parked output; `finish` runs after the last block's output.
    BlockRelay(std::size_t blocks, std::filesystem::path scratchFolder, Consumer consume, std::function<void()> finish);
    ~BlockRelay();

    // The next piece of `block`'s output; only the block's own thread calls this.
    void Write(std::size_t block, const std::uint8_t* data, std::size_t size);
    // `block` has no more output. The call may go on to pass on later, finished blocks.
    void Finish(std::size_t block);

private:
    struct Block {
        std::unique_ptr<ScratchFile> parked;
        bool done = false;
    };
    void Replay(std::size_t block);

    std::vector<Block> blocks_;
    std::filesystem::path scratchFolder_;
    Consumer consume_;
    std::function<void()> finish_;
    std::mutex mutex_;
    std::size_t head_ = 0;  // the first unfinished block: the one whose output goes straight on
};

}  // namespace zelvo::archive
