/*
 * Appends each formatted event to a log file named after the local day, and changes file when the
 * day changes or the size limit has been reached. The constructor opens a file at once; after that
 * sink_it_ checks day and size before each write, so an event is never split over two files. Both
 * routes end in OpenFrom, which makes fd_, current_, currentPath_ and currentSize_ describe the
 * same open file and then removes surplus old ones. spdlog's base_sink holds mutex_ around
 * sink_it_, so the private helpers take no lock themselves.
 */
#include "common/rolling_file_sink.h"

#include <fmt/format.h>
#include <spdlog/details/os.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "common/errors.h"

#include "common/append_file.h"
#include "common/system_error.h"

namespace zelvo::logging {
namespace fs = std::filesystem;

namespace {


// A write may take only part of the line, so the rest is offered again. An interrupted call is
// retried, while a result of zero counts as failure, since it would otherwise loop forever.
void WriteAll(int fd, const char* data, std::size_t size, const fs::path& file) {
    while (size > 0) {
        long n = WriteSome(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw IoError("cannot write log file " + file.string() + ": " + CrtFileErrorText(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string LogFileName::Render(const std::string& baseName) const {
    fs::path base(baseName);
    std::string name = base.stem().string() + day;
    if (sequence > 0) name += fmt::format("_{:03}", sequence);
    return name + base.extension().string();
}

std::optional<LogFileName> LogFileName::Parse(const std::string& fileName, const std::string& baseName) {
    fs::path base(baseName);
    const std::string stem = base.stem().string();
    const std::string ext = base.extension().string();
    // The length test comes first: it keeps the subtractions below from wrapping and guarantees
    // the eight characters of the day.
    if (fileName.size() < stem.size() + 8 + ext.size() || fileName.compare(0, stem.size(), stem) != 0 ||
        fileName.compare(fileName.size() - ext.size(), ext.size(), ext) != 0)
        return std::nullopt;
    // For "zelvo.installer20250509_001.log" the middle is "20250509_001", which gives day
    // "20250509" and sequence 1.
    std::string middle = fileName.substr(stem.size(), fileName.size() - stem.size() - ext.size());
    LogFileName parsed;
    parsed.day = middle.substr(0, 8);
    if (!AllDigits(parsed.day)) return std::nullopt;
    if (middle.size() == 8) return parsed;
    std::string sequence = middle.substr(9);
    // Three digits is the least Render writes; nine is the most that surely fits a 32-bit
    // unsigned, so stoul and the cast cannot overflow.
    if (middle[8] != '_' || sequence.size() < 3 || sequence.size() > 9 || !AllDigits(sequence))
        return std::nullopt;
    parsed.sequence = static_cast<unsigned>(std::stoul(sequence));
    return parsed;
}

RollingFileSink::RollingFileSink(FileSinkOptions options)
    : base_sink(FileFormatter()), options_(std::move(options)) {
    // With a limit of 0 even an empty file would count as full, and the loop in OpenFrom would
    // never find one to use.
    options_.maxBytes = std::max<std::uint64_t>(options_.maxBytes, 1);
    OpenNewestOf(Today());
}

RollingFileSink::~RollingFileSink() {
    if (fd_ >= 0) CloseFile(fd_);
}

fs::path RollingFileSink::CurrentFile() {
    std::lock_guard lock(mutex_);
    return currentPath_;
}

std::string RollingFileSink::Today() const {
    std::tm tm = spdlog::details::os::localtime(std::chrono::system_clock::to_time_t(options_.now()));
    return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::vector<LogFileName> RollingFileSink::ExistingFiles() const {
    std::vector<LogFileName> files;
    std::error_code ec;
    // The error_code forms keep a listing failure from throwing; the names gathered so far are
    // used.
    for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto parsed = LogFileName::Parse(it->path().filename().string(), baseName_))
            files.push_back(*parsed);
    }
    return files;
}

// One listing serves both the choice of the file and the retention after it.
void RollingFileSink::OpenNewestOf(const std::string& day) {
    std::vector<LogFileName> existing = ExistingFiles();
    unsigned newest = 0;
    for (const auto& f : existing)
        if (f.day == day) newest = std::max(newest, f.sequence);
    OpenFrom(day, newest, std::move(existing));
}

void RollingFileSink::OpenFrom(const std::string& day, unsigned sequence, std::vector<LogFileName> existing) {
    if (fd_ >= 0) CloseFile(fd_);
    fd_ = -1;
    current_ = {day, sequence};
    for (;; ++current_.sequence) {
        currentPath_ = options_.folder / current_.Render(baseName_);
        fd_ = OpenAppend(currentPath_);
        if (fd_ < 0) throw IoError("cannot open log file " + currentPath_.string() + ": " + CrtFileErrorText(errno));
        // The size is read from the file, so bytes written by an earlier run count towards the
        // limit.
        currentSize_ = FileSize(fd_);
        if (currentSize_ < options_.maxBytes) break;
        CloseFile(fd_);
    }
    if (std::find(existing.begin(), existing.end(), current_) == existing.end()) existing.push_back(current_);
    ApplyRetention(std::move(existing));
}

void RollingFileSink::ApplyRetention(std::vector<LogFileName> files) {
    if (files.size() <= options_.retainedFiles) return;
    // Newest first: yyyyMMdd sorts by date as plain text, and the sequence decides within a day.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t i = options_.retainedFiles; i < files.size(); ++i) {
        // The open file can rank among the old ones, for instance after the clock was set back; it
        // must stay.
        if (files[i] == current_) continue;
        std::error_code ec;  // a file another process still holds stays until a later start
        fs::remove(options_.folder / files[i].Render(baseName_), ec);
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string today = Today();
    // A failed open leaves fd_ negative, so the next event tries again.
    if (fd_ < 0 || today != current_.day) {
        OpenNewestOf(today);
    } else if (currentSize_ >= options_.maxBytes) {
        OpenFrom(today, current_.sequence + 1, ExistingFiles());
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    WriteAll(fd_, line.data(), line.size(), currentPath_);
    currentSize_ += line.size();
}

}  // namespace zelvo::logging
