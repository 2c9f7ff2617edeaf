#pragma once
// Builds the process-wide logger: a console sink and a file sink that rolls by local
// calendar day and by size, keeps the five newest files and writes every event through, in a
// fallback folder when the log folder cannot take it.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

// Makes (and checks) the folder the log moves to when its own folder cannot take it; throws
// when that folder cannot be used either.
using FallbackFolder = std::function<std::filesystem::path()>;

// The configured logger, writing into `logFolder` (created with its parents). Never throws: a
// log folder that cannot be created or written moves the file to `fallback`, and without that
// the console alone carries the log (see fallback_file_sink.h).
std::shared_ptr<spdlog::logger> BuildProcessLogger(const std::filesystem::path& logFolder,
                                                   FallbackFolder fallback = {});

// Why the logger's file is not in its log folder, with the folder and the system's reason and
// where the log went instead; empty when it is there.
std::string LogFileFailure(const spdlog::logger& logger);

}  // namespace zelvo::logging
