#pragma once
// Bounds one transfer, so that a hostile or broken host can neither fill the disk with an
// endless answer nor hold a start for ever with one that trickles:
// - a limit on the bytes of the file: the size the document gives, or without one the space
//   free where the file is written; the transfer fails the moment it would pass it, with an
//   IntegrityError (its bytes are not kept for a resume);
// - a minimum rate: a transfer that brings fewer than `bytesPerSecond` on average over any
//   `window` fails with a TransferError (the caller retries it as any broken transfer).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvo {

struct MinimumRate {
    std::int64_t bytesPerSecond = 1024;  // 0: no floor
    std::chrono::seconds window{30};
};

// Reads "<bytes per second>/<seconds>" (ZELVO_MINIMUM_RATE); nothing for any other text.
std::optional<MinimumRate> ParseMinimumRate(const std::string& text);

struct TransferLimit {
    std::int64_t bytes = 0;  // the most bytes the file may hold
    std::string source;      // what gives it, for the error: "the size the release manifest gives"
};

// Bytes free on the volume of a path (the context's FreeSpace); throws when it cannot tell.
using FreeSpaceOf = std::function<std::uint64_t(const std::filesystem::path&)>;

// The size a document gives for the file; without one the space free in `folder` (plus what
// the file already holds, `held`), so that the disk never fills up. When the free space cannot
// be told there is no cap (logged): a full disk then ends the write instead.
TransferLimit LimitFor(std::optional<std::int64_t> documentSize, const char* document,
                       const std::filesystem::path& folder, const FreeSpaceOf& freeSpace, std::int64_t held = 0);

class TransferGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TransferGuard(std::string url, TransferLimit limit, MinimumRate rate, Clock clock);

    // The bytes the file already holds when the body starts (a resumed transfer).
    void Begin(std::int64_t held);
    // Throws IntegrityError when a file of `total` bytes passes the limit.
    void Limit(std::int64_t total) const;
    // Before the file grows to `total` bytes: Limit, then Check.
    void Count(std::int64_t total);
    // At least once a second while the transfer lasts: throws TransferError when the last
    // window brought fewer bytes than the floor.
    void Check();

private:
    std::string url_;
    TransferLimit limit_;
    MinimumRate rate_;
    Clock clock_;
    std::int64_t total_ = 0;
    std::int64_t windowBytes_ = 0;
    std::chrono::steady_clock::time_point windowStart_;
};

}  // namespace zelvo
