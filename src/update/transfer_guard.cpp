/*
 * Turns a rate text and a document's size into bounds for one download, then holds the running
 * transfer to them. LimitFor picks the byte cap and the words that explain it. The guard keeps the
 * file's total and the total at the start of the current window; Begin sets both, Count moves the
 * first on, and Check compares them when a window has passed.
 */
#include "update/transfer_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"

namespace zelvo {
namespace fs = std::filesystem;

std::optional<MinimumRate> ParseMinimumRate(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::int64_t bytes = 0, seconds = 0;
    const char* end = text.data() + text.size();
    const auto a = std::from_chars(text.data(), text.data() + slash, bytes);
    const auto b = std::from_chars(text.data() + slash + 1, end, seconds);
    // Both numbers must fill their side of the slash, so "1024/30" parses but "1k/30" and
    // "1024/30s" do not. Zero bytes is accepted and turns the floor off; zero seconds is refused.
    if (a.ec != std::errc() || a.ptr != text.data() + slash || b.ec != std::errc() || b.ptr != end || bytes < 0 ||
        seconds <= 0)
        return std::nullopt;
    return MinimumRate{bytes, std::chrono::seconds(seconds)};
}

TransferLimit LimitFor(std::optional<std::int64_t> documentSize, const char* document, const fs::path& folder,
                       const FreeSpaceOf& freeSpace, std::int64_t held) {
    if (documentSize) return TransferLimit{*documentSize, fmt::format("the size the {} gives", document)};
    std::uint64_t free = 0;
    try {
        free = freeSpace(folder);
    } catch (const std::exception&) {
        LogFailure("the download has no size to stop at: the free space is unknown", std::current_exception());
        return TransferLimit{std::numeric_limits<std::int64_t>::max(), ""};
    }
    // Halving the largest value leaves room to add `held` without overflow. The limit applies to
    // the whole file, so 1000 bytes free with 400 already held gives 1400.
    const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(free, std::numeric_limits<std::int64_t>::max() / 2));
    return TransferLimit{cap + held, fmt::format("the space free in {} (the {} gives no size)",
                                                 text::PathText(folder), document)};
}

TransferGuard::TransferGuard(std::string url, TransferLimit limit, MinimumRate rate, Clock clock)
    : url_(std::move(url)), limit_(std::move(limit)), rate_(rate), clock_(std::move(clock)), windowStart_(clock_()) {}

// Setting both totals alike keeps resumed bytes from counting as brought by this transfer.
void TransferGuard::Begin(std::int64_t held) {
    total_ = held;
    windowBytes_ = held;
}

void TransferGuard::Limit(std::int64_t total) const {
    // A file of exactly the limit passes.
    if (total > limit_.bytes)
        throw IntegrityError(fmt::format("the download of {} was stopped: it passed {} bytes, {}", url_,
                                         limit_.bytes, limit_.source));
}

void TransferGuard::Count(std::int64_t total) {
    // Runs first, so a refused total is never recorded.
    Limit(total);
    total_ = total;
    Check();
}

void TransferGuard::Check() {
    if (rate_.bytesPerSecond <= 0) return;
    const auto now = clock_();
    if (now - windowStart_ < rate_.window) return;
    const std::int64_t brought = total_ - windowBytes_;
    // With 1024 bytes per second over 30 s, a window must bring at least 30720 bytes.
    if (brought < rate_.bytesPerSecond * rate_.window.count())
        throw TransferError(fmt::format("the download of {} is too slow: {} bytes in the last {} s, below the "
                                        "minimum of {} bytes per second",
                                        url_, brought, rate_.window.count(), rate_.bytesPerSecond));
    // The next window counts from here, so an earlier fast stretch cannot make up for a later
    // stall.
    windowStart_ = now;
    windowBytes_ = total_;
}

}  // namespace zelvo
