#include "common/log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {
namespace {
std::mutex slotMutex;
std::shared_ptr<spdlog::logger>& Slot() {
    static std::shared_ptr<spdlog::logger> slot =
        std::make_shared<spdlog::logger>("zelvo", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    return slot;
}
}  // namespace

std::shared_ptr<spdlog::logger> LogPtr() {
    std::lock_guard lock(slotMutex);
    return Slot();
}

spdlog::logger& Log() {
    // The slot keeps the logger alive; it is replaced only at start-up or between tests.
    return *LogPtr();
}

void SetLog(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard lock(slotMutex);
    Slot() = std::move(logger);
}

std::string WithFailure(const std::string& message, std::exception_ptr failure) {
    if (!failure) return message;
    return WithFailureText(message, FullText(failure));
}

std::string WithFailureText(const std::string& message, const std::string& failureText) {
    // The log's line break is CRLF, for the failure's own lines too.
    return message + "\r\n" + text::ReplaceAll(text::ReplaceAll(failureText, "\r\n", "\n"), "\n", "\r\n");
}

void LogFailure(const std::string& message, std::exception_ptr failure) {
    Log().error(WithFailure(message, failure));
}

}  // namespace zelvo
