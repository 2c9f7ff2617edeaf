#pragma once
// The log file sink: one file per local calendar day (zelvo.installer20250509.log), a further
// file of the same day whenever the current one has reached the size limit
// (zelvo.installer20250509_001.log, _002, ...), and only the newest few files kept.
// Every event is written through with one write call; nothing is buffered.
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log_setup.h"

namespace zelvo::logging {

// A file name of our pattern split into its parts; sequence 0 is the day's first file.
struct LogFileName {
    std::string day;  // yyyyMMdd
    unsigned sequence = 0;

    std::string Render(const std::string& baseName) const;
    // nullopt for any name that is not one of ours (other files in the folder are never touched).
    static std::optional<LogFileName> Parse(const std::string& fileName, const std::string& baseName);
    auto operator<=>(const LogFileName&) const = default;
};

class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens (or creates) the newest file of today at once; throws IoError when it cannot.
    explicit RollingFileSink(FileSinkOptions options);
    ~RollingFileSink() override;

    std::filesystem::path CurrentFile();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}  // every event is already written through

private:
    // Appends to the day's newest file (a new day starts with its first file).
    void OpenNewestOf(const std::string& day);
    // Opens file `sequence` of `day`, moving on past files that are already full.
    // `existing`: the folder's log files as listed just before; the file opened is added to it.
    void OpenFrom(const std::string& day, unsigned sequence, std::vector<LogFileName> existing);
    void ApplyRetention(std::vector<LogFileName> files);
    std::vector<LogFileName> ExistingFiles() const;
    std::string Today() const;

    FileSinkOptions options_;
    std::string baseName_ = kBaseName;
    LogFileName current_;
    std::filesystem::path currentPath_;
    std::uint64_t currentSize_ = 0;
    int fd_ = -1;
};

}  // namespace zelvo::logging
