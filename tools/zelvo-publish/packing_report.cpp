/*
 * Turns the progress calls of one package at a time into printed lines, using a clock that the
 * opening call starts and the final call resets.
 */
#include "packing_report.h"

#include <fmt/format.h>

namespace zelvo::publish {

std::string MiB(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

void PackingReport::operator()(const std::string& package, const PackingProgress& progress) {
    const auto now = Clock::now();
    // An empty package ends with in == 0 too; testing done lets it reach its closing line.
    if (progress.in == 0 && !progress.done) {
        started_ = lastLine_ = now;
        return;
    }
    // A copied package reports only once, when done, so its time is 0 and its rate "-".
    if (started_ == Clock::time_point{}) started_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const std::string rate = seconds > 0 ? MiB(static_cast<std::uint64_t>(progress.in / seconds)) + "/s" : "-";
    if (progress.done) {
        say_(fmt::format("  {}: {} in, {} out ({:.0f}%), {:.1f} s, {}", package, MiB(progress.total), MiB(progress.out),
                         progress.total ? 100.0 * progress.out / progress.total : 100.0, seconds, rate));
        started_ = {};
        return;
    }
    if (now - lastLine_ < every_) return;
    lastLine_ = now;
    say_(fmt::format("  {}: {} of {} in, {} out, {}", package, MiB(progress.in), MiB(progress.total), MiB(progress.out), rate));
}

}  // namespace zelvo::publish
