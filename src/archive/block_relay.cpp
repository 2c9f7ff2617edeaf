#include "archive/detail/block_relay.h"

namespace zelvo::archive {

BlockRelay::BlockRelay(std::size_t blocks, std::filesystem::path scratchFolder, Consumer consume,
                       std::function<void()> finish)
    : blocks_(blocks), scratchFolder_(std::move(scratchFolder)), consume_(std::move(consume)), finish_(std::move(finish)) {}

BlockRelay::~BlockRelay() = default;

void BlockRelay::Write(std::size_t block, const std::uint8_t* data, std::size_t size) {
    bool head;
    {
        std::lock_guard lock(mutex_);
        head = head_ == block;
    }
    Block& b = blocks_[block];
    if (!head) {
        if (!b.parked) b.parked = std::make_unique<ScratchFile>(scratchFolder_);
        b.parked->Append(data, size);
        return;
    }
    Replay(block);  // what was parked before the block's turn came
    consume_(data, size);
}

void BlockRelay::Finish(std::size_t block) {
    {
        std::lock_guard lock(mutex_);
        blocks_[block].done = true;
        if (head_ != block) return;  // its turn comes when the blocks before it are through
    }
    // The turn passes on; blocks already finished are passed on here, a running one takes
    // its turn at its next write or at its end.
    for (;;) {
        Replay(block);
        std::lock_guard lock(mutex_);
        head_ = ++block;
        if (block == blocks_.size()) break;
        if (!blocks_[block].done) return;
    }
    finish_();
}

void BlockRelay::Replay(std::size_t block) {
    auto& parked = blocks_[block].parked;
    if (!parked) return;
    parked->ReadBack(consume_);
    parked.reset();
}

}  // namespace zelvo::archive
