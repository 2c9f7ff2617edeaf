#pragma once
// Builds the process-wide logger: a console sink and a file sink that rolls by local
// calendar day and by size, keeps the five newest files and writes every event through.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace zelvo::logging {

inline constexpr std::uint64_t kMaxFileBytes = 10'485'760;
inline constexpr std::size_t kRetainedFiles = 5;
inline constexpr const char* kBaseName = "zelvo.installer.log";

// Console: "[HH:mm:ss INF] message\r\n" (+ failure text). ANSI colour only when `colour`.
// File:    "yyyy-MM-dd HH:mm:ss.fff +hh:mm [INF] message\r\n" (+ failure text).
std::unique_ptr<spdlog::formatter> ConsoleFormatter();
std::unique_ptr<spdlog::formatter> FileFormatter();

struct FileSinkOptions {
    std::filesystem::path folder;
    std::uint64_t maxBytes = kMaxFileBytes;
    std::size_t retainedFiles = kRetainedFiles;
    // Test seam: the clock that decides the day of the file name.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Standard output (never standard error), coloured only when it is a terminal.
std::shared_ptr<spdlog::sinks::sink> MakeConsoleSink();

// The rolling file sink (zelvo.installer20250509.log, zelvo.installer20250509_001.log, ...).
std::shared_ptr<spdlog::sinks::sink> MakeRollingFileSink(const FileSinkOptions& options);

// Creates `logFolder` (with parents) and returns the configured logger; throws when the folder
// cannot be created or the file cannot be opened.
std::shared_ptr<spdlog::logger> BuildProcessLogger(const std::filesystem::path& logFolder);

}  // namespace zelvo::logging
