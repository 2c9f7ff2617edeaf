/*
 * Holds an exclusive flock on a file in the host folder from the end of the constructor until the
 * destructor. The constructor loops: it makes the folder if needed, opens the file, tries the
 * lock, and then either writes its own holder line and keeps the descriptor, or closes it and
 * tries again. A retry starts from the folder check because an ending holder may remove both file
 * and folder between any two steps.
 */
#include "host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "documents/document_signature.h"

namespace zelvo::publish {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kPoll{1000};

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
    throw IoError("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

std::string Machine() {
    // The last byte stays zero, so a name cut short by gethostname is still terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "an unknown machine";
    return name;
}

// Returns what could be read up to end of file or an error, so an empty result means the holder is
// unknown.
std::string ReadHolder(int fd) {
    std::string text;
    char buffer[512];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// Whether `fd` is still the file at `path`: a holder that ended removed the file it locked,
// and a lock on that removed file locks nothing.
bool StillAt(int fd, const fs::path& path) {
    // Inode numbers are unique only within one device, so both are compared.
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
           open.st_dev == named.st_dev;
}

}  // namespace

HostLock::HostLock(fs::path root, const std::string& command, std::chrono::milliseconds wait, Sleeper& sleeper,
                   const std::function<void(const std::string&)>& say)
    : root_(std::move(root)), file_(root_ / kLockFileName) {
    std::chrono::milliseconds waited{0};
    bool saidWaiting = false;
    for (;;) {
        std::error_code ec;
        if (!fs::exists(root_, ec)) {
            // The folders made here, innermost first, to remove again at the end.
            for (fs::path p = fs::absolute(root_); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
                made_.push_back(p);
                // The root directory is its own parent, so the walk would not end without this.
                if (p == p.parent_path()) break;
            }
            fs::create_directories(root_, ec);
            if (ec) throw IoError("cannot create the host folder " + root_.string() + ": " + ec.message());
        }
        // There is no O_TRUNC because the file may carry the line of a running holder. O_CLOEXEC
        // keeps the descriptor, and with it the flock, from programs this process executes.
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // the folder went away with a holder that made it
            Fail("open the lock", file_, errno);
        }
        // Non-blocking, so that waiting goes through the sleeper and can end at the limit.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!StillAt(fd, file_)) {
                ::close(fd);
                continue;
            }
            // A holder that ends normally removes the file, so text found under a lock just gained
            // was left by one that did not.
            const std::string previous = ReadHolder(fd);
            if (!previous.empty()) say("took over the lock of " + root_.string() + " from " + previous + ", which is no longer running");
            const std::string holder = fmt::format("process {} on {}, started {} ({})", ::getpid(), Machine(),
                                                   UtcText(NowUtcMilliseconds()), command);
            // Emptied first, so a shorter line leaves no tail of the previous one.
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
                const int error = errno;
                ::close(fd);
                Fail("write the lock", file_, error);
            }
            fd_ = fd;
            return;
        }
        // Saved before reading and closing, which can change errno.
        const int error = errno;
        const std::string holder = ReadHolder(fd);
        ::close(fd);
        if (error != EWOULDBLOCK) Fail("lock", file_, error);
        // Tested after a failed attempt, so a wait of 0 still tries once and a longer wait gets a
        // last try at its end.
        if (waited >= wait)
            throw InvalidDataError(fmt::format(
                "the host {} is in use by {}{}: one command per host at a time; nothing was written. The lock "
                "{} goes away when that command ends (a lock whose process is gone is taken over)",
                root_.string(), holder.empty() ? "another command" : holder,
                wait.count() ? fmt::format(" (waited {} s)", waited.count() / 1000) : "", file_.string()));
        if (!saidWaiting) say("waiting for " + (holder.empty() ? std::string("another command") : holder) + ", which holds " + file_.string());
        saidWaiting = true;
        // The last pause is cut to what remains: a wait of 2500 ms sleeps 1000, 1000 and 500.
        const auto pause = std::min(kPoll, wait - waited);
        sleeper.Sleep(pause);
        waited += pause;
    }
}

HostLock::~HostLock() {
    // Removed while still held: a command waiting on this file then finds it gone and retries.
    ::unlink(file_.c_str());
    ::close(fd_);
    // Innermost first, so a parent can be empty by its turn; once one folder stays, its parents
    // cannot be removed either.
    for (const auto& folder : made_)
        if (::rmdir(folder.c_str()) != 0) break;  // only while empty: the command wrote nothing there
}

}  // namespace zelvo::publish
