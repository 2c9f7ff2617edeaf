/*
 * Decides whether a start should try the desktop integration again, from a failure count and a
 * next-try time kept on disk. Nothing is held in memory: the check and the failure record each
 * read the file afresh, a failure rewrites it and a success removes it.
 */
#include "update/steps/desktop_repair.h"

#include <fmt/chrono.h>

#include <fstream>
#include <system_error>

#include "common/log.h"
#include "common/text.h"
#include "platform/durable_file.h"

namespace zelvo {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr int kFailuresBeforeBackoff = 3;
constexpr auto kBackoff = std::chrono::hours(24);

// Hidden, so no version folder can take its name.
fs::path RetryFile(const UpdateContext& ctx) { return ctx.folders.RootFolder() / ".desktop-retry"; }

std::string TimeText(Clock::time_point at) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(Clock::to_time_t(at)));
}

}  // namespace

DesktopRetry ReadDesktopRetry(const UpdateContext& ctx) {
    std::ifstream in(RetryFile(ctx), std::ios::binary);
    int failures = 0;
    long long seconds = 0;
    // A missing file or text that is not two numbers gives zero failures and the epoch as next
    // try, which makes a repair due at once.
    if (!(in >> failures >> seconds) || failures < 0) return {};
    return DesktopRetry{failures, Clock::time_point(std::chrono::seconds(seconds))};
}

bool IsDesktopRepairDue(const UpdateContext& ctx, Clock::time_point now) {
    const DesktopRetry retry = ReadDesktopRetry(ctx);
    if (now >= retry.nextTry) return true;
    Log().info("desktop integration failed at {failures} starts in a row; the next try is at {next}",
               fmt::arg("failures", retry.failures), fmt::arg("next", TimeText(retry.nextTry)));
    return false;
}

void RecordDesktopFailure(const UpdateContext& ctx, const std::string& version, Clock::time_point now) {
    DesktopRetry retry = ReadDesktopRetry(ctx);
    ++retry.failures;
    // The first and second failures leave the next try at `now`; the third sets it 24 hours later.
    // The count is not reset by the wait, so a fourth failure waits 24 hours again.
    retry.nextTry = retry.failures >= kFailuresBeforeBackoff ? now + kBackoff : now;
    const std::string next = retry.failures >= kFailuresBeforeBackoff ? "at " + TimeText(retry.nextTry) : "at the next start";
    Log().warn("desktop integration of {version} is incomplete (a shortcut was not made) at {failures} starts in a "
               "row; the next try is {next}",
               fmt::arg("version", version), fmt::arg("failures", retry.failures), fmt::arg("next", next));
    try {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry.nextTry.time_since_epoch()).count();
        platform::WriteFileReplacing(RetryFile(ctx), fmt::format("{} {}\n", retry.failures, seconds));
    } catch (...) {
        // Not passed on: the earlier count then stays in force, and the next try may come sooner
        // than logged.
        LogFailure("cannot record the failed desktop integration", std::current_exception());
    }
}

void ClearDesktopRetry(const UpdateContext& ctx) {
    // A missing file is no error here, and a failed removal is ignored, which leaves the old count
    // standing.
    std::error_code ec;
    fs::remove(RetryFile(ctx), ec);
}

}  // namespace zelvo
