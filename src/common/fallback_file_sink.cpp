/*
 * Hands each log event to a rolling file and changes place when opening or writing throws. The
 * constructor and sink_it_ send such failures to MoveOn, which adds the reason to failure_, opens
 * the fallback through OpenIn and marks a note as due. A null file_ means that no place is left,
 * and events then pass through without being written. base_sink holds mutex_ around sink_it_, and
 * the public getters lock it themselves.
 */
#include "common/fallback_file_sink.h"

#include <exception>
#include <system_error>

#include "common/errors.h"
#include "common/rolling_file_sink.h"

namespace zelvo::logging {
namespace fs = std::filesystem;

namespace {

std::string Reason(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

FallbackFileSink::FallbackFileSink(FileSinkOptions options, FallbackFolder fallback)
    : options_(std::move(options)), fallback_(std::move(fallback)) {
    try {
        OpenIn(options_.folder);
    } catch (...) {
        MoveOn(Reason(std::current_exception()));
    }
}

FallbackFileSink::~FallbackFileSink() = default;

void FallbackFileSink::OpenIn(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("cannot create log folder " + folder.string() + ": " + ec.message());
    FileSinkOptions options = options_;
    options.folder = folder;
    // Assigned only once the new sink is built, so file_ stays null when its constructor throws.
    file_ = std::make_unique<RollingFileSink>(options);
}

void FallbackFileSink::MoveOn(const std::string& reason) {
    // Drops the failed file first, so a path that opens nothing new leaves file_ null.
    file_.reset();
    if (failure_.empty()) failure_ = reason;
    else failure_ += "; then " + reason;
    if (fallback_ && !fallbackTried_) {
        // Set before the attempt, so a fallback that fails is not tried again by later events.
        fallbackTried_ = true;
        try {
            // The call to fallback_ stands inside the try because it may throw as well as the
            // opening.
            OpenIn(fallback_());
            failure_ += "; the log continues in " + file_->CurrentFile().string();
            noteDue_ = true;
            return;
        } catch (...) {
            failure_ += "; the log continues on the console only, the temporary folder failed too: " +
                        Reason(std::current_exception());
            return;
        }
    }
    failure_ += "; the log continues on the console only";
}

std::string FallbackFileSink::Failure() {
    // sink_it_ runs with this mutex held and must not call this method or CurrentFile, since
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(mutex_);
    return failure_;
}

fs::path FallbackFileSink::CurrentFile() {
    std::lock_guard lock(mutex_);
    return file_ ? file_->CurrentFile() : fs::path();
}

void FallbackFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // At most two places are tried per event: the one in use, and the fallback after it.
    for (int attempt = 0; file_ && attempt < 2; ++attempt) {
        try {
            file_->log(msg);
            break;
        } catch (...) {
            MoveOn(Reason(std::current_exception()));
        }
    }
    // After the event that found the new place, so a run's first line stays its first line.
    if (noteDue_ && file_) {
        // Cleared before writing, so a note that fails is not repeated with the next event.
        noteDue_ = false;
        // The message only refers to the text of failure_, which must stay unchanged until log
        // returns; MoveOn changes it only afterwards.
        const spdlog::details::log_msg note(msg.logger_name, spdlog::level::warn, failure_);
        try {
            file_->log(note);
        } catch (...) {
            MoveOn(Reason(std::current_exception()));
        }
    }
}

}  // namespace zelvo::logging
