/*
 * Turns log events into CRLF-ended text and assembles the sinks that carry it. BuildProcessLogger
 * joins a console sink with a FallbackFileSink under one logger; MakeRollingFileSink builds the
 * plain rolling sink, with no fallback. Both line layouts come from LineFormatter, whose kind
 * changes only the timestamp in front of the level, so level names and failure text look alike on
 * screen and on disk. LogFileFailure later searches the finished logger for its file sink to learn
 * where the file went.
 */
#include "common/log_setup.h"

#include <spdlog/details/os.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <cstdio>
#include <ctime>
#include <iterator>

#include "common/fallback_file_sink.h"
#include "common/rolling_file_sink.h"

namespace zelvo::logging {
namespace {

std::string_view LevelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "VRB";
        case spdlog::level::debug: return "DBG";
        case spdlog::level::info: return "INF";
        case spdlog::level::warn: return "WRN";
        case spdlog::level::err: return "ERR";
        case spdlog::level::critical: return "FTL";
        default: return "OFF";
    }
}

// One line per event, CRLF line ends. A failure attached to the event is already part of the
// message ("message\r\nfailure text"), so "{Message}{NewLine}" puts it under the message line
// followed by its own line break.
class LineFormatter final : public spdlog::formatter {
public:
    enum class Kind { Console, File };
    explicit LineFormatter(Kind kind) : kind_(kind) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        const std::tm tm = spdlog::details::os::localtime(system_clock::to_time_t(msg.time));
        auto out = std::back_inserter(dest);
        if (kind_ == Kind::Console) {
            fmt::format_to(out, "[{:02}:{:02}:{:02} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        } else {
            // The tm value stops at whole seconds, so the milliseconds are taken from the event's
            // own time point.
            const auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
            const int offset = spdlog::details::os::utc_minutes_offset(tm);
            // The sign is printed separately, so the division works on the absolute value: an
            // offset of -210 minutes gives 210 / 60 = 3 and 210 % 60 = 30, printed as "-03:30".
            const int absOffset = offset < 0 ? -offset : offset;
            fmt::format_to(out, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}{:02}:{:02} [", tm.tm_year + 1900,
                           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis,
                           offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
        }
        // The colouring console sink paints this range (the level) when it paints at all.
        msg.color_range_start = dest.size();
        dest.append(LevelName(msg.level));
        msg.color_range_end = dest.size();
        dest.append(std::string_view("] "));
        dest.append(msg.payload);
        dest.append(std::string_view("\r\n"));
    }

    // spdlog clones a formatter when it hands one to several sinks; the copy must keep its kind,
    // or a file could get console timestamps.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(kind_); }

private:
    Kind kind_;
};

}  // namespace

std::unique_ptr<spdlog::formatter> ConsoleFormatter() {
    return std::make_unique<LineFormatter>(LineFormatter::Kind::Console);
}

std::unique_ptr<spdlog::formatter> FileFormatter() {
    return std::make_unique<LineFormatter>(LineFormatter::Kind::File);
}

std::shared_ptr<spdlog::sinks::sink> MakeConsoleSink() {
    // Colour only on a terminal; a redirected standard output gets plain text. Everything goes
    // to standard output, errors included.
    auto mode = spdlog::details::os::in_terminal(stdout) ? spdlog::color_mode::always : spdlog::color_mode::never;
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
    sink->set_formatter(ConsoleFormatter());
    return sink;
}

// Constructing the sink opens the file at once, so an IoError from that reaches the caller here.
std::shared_ptr<spdlog::sinks::sink> MakeRollingFileSink(const FileSinkOptions& options) {
    return std::make_shared<RollingFileSink>(options);
}

std::shared_ptr<spdlog::logger> BuildProcessLogger(const std::filesystem::path& logFolder, FallbackFolder fallback) {
    FileSinkOptions options;
    options.folder = logFolder;
    spdlog::sinks_init_list sinks{MakeConsoleSink(), std::make_shared<FallbackFileSink>(options, std::move(fallback))};
    auto logger = std::make_shared<spdlog::logger>("zelvo", sinks);
    // The sinks let everything through, which leaves the logger's own debug level as the single
    // gate: trace events stop there, and debug and above reach both outputs.
    for (auto& sink : logger->sinks()) sink->set_level(spdlog::level::trace);
    logger->set_level(spdlog::level::debug);
    return logger;
}

std::string LogFileFailure(const spdlog::logger& logger) {
    // The sink is found by its type, not its position. A logger without a FallbackFileSink, such
    // as a console-only one, gives an empty text, the same answer as a file in its proper place.
    for (const auto& sink : logger.sinks())
        if (auto file = std::dynamic_pointer_cast<FallbackFileSink>(sink)) return file->Failure();
    return {};
}

}  // namespace zelvo::logging
