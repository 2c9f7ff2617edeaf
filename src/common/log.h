#pragma once
// The process-wide logger. Messages are templates with named placeholders:
//   Log().info("removed old zelvo installation, version: {version}", fmt::arg("version", v));
// A failure is attached with LogFailure, which puts its full text under the message line.
#include <spdlog/logger.h>

#include <exception>
#include <memory>
#include <string>

namespace zelvo {

// The logger in force; a console-only logger until Program set-up (or a test) installs one.
spdlog::logger& Log();
std::shared_ptr<spdlog::logger> LogPtr();
void SetLog(std::shared_ptr<spdlog::logger> logger);

// Joins a rendered message and the failure's full text the way the line templates expect:
// the message, a line break, then the failure text.
std::string WithFailure(const std::string& message, std::exception_ptr failure);
// The same with a failure's text already rendered (FullText).
std::string WithFailureText(const std::string& message, const std::string& failureText);

// Logs `message` at error level with the failure attached.
void LogFailure(const std::string& message, std::exception_ptr failure);

}  // namespace zelvo
