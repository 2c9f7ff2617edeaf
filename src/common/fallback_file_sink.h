#pragma once
// The process log's file sink that never ends a start: it writes into the log folder, and when
// that folder cannot take the log (it cannot be created, the file cannot be opened, a write
// fails: a read-only profile, a full quota) it goes on in a fallback folder, and without one
// on the console alone. The first line in the new place says why the log moved.
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/log_setup.h"

namespace zelvo::logging {

class RollingFileSink;

class FallbackFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Tries `options.folder` (created with its parents) at once; never throws.
    FallbackFileSink(FileSinkOptions options, FallbackFolder fallback);
    ~FallbackFileSink() override;

    // Empty while the log is written in its folder; otherwise what failed there, with the
    // folder and the system's reason, and where the log went instead.
    std::string Failure();
    // The file written now; empty on the console alone.
    std::filesystem::path CurrentFile();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void OpenIn(const std::filesystem::path& folder);
    // Gives up the current place for the next one (the fallback folder once, then none).
    void MoveOn(const std::string& reason);

    FileSinkOptions options_;
    FallbackFolder fallback_;
    bool fallbackTried_ = false;
    std::unique_ptr<RollingFileSink> file_;
    std::string failure_;
    bool noteDue_ = false;
};

}  // namespace zelvo::logging
