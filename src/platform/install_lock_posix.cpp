#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "platform/install_lock.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

struct InstallLock::State {
    explicit State(int descriptor) : fd(descriptor) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    int fd = -1;
    // Closing the only descriptor of the open file releases the flock.
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

InstallLock InstallLock::Acquire(const fs::path& root, std::chrono::milliseconds limit,
                                 const std::function<void()>& onWait) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw IoError("cannot create " + root.string() + " for its lock: " + ec.message());
    const fs::path file = root / ".lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // On a folder that cannot be written (a read-only profile) an existing lock is taken
    // through a read-only descriptor: flock needs no write access, and a start that writes
    // nothing still runs.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw IoError("cannot open the lock " + file.string() + ": " + Reason(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstallLock(std::make_unique<State>(fd));
    if (errno != EWOULDBLOCK) {
        const int error = errno;
        ::close(fd);
        throw IoError("cannot lock " + file.string() + ": " + Reason(error));
    }

    onWait();
    // flock has no time limit of its own: a helper thread blocks in it while this one waits a
    // bounded time. When the wait runs out the helper is left blocked with the descriptor; the
    // caller ends the process with the error.
    auto taken = std::make_shared<std::promise<int>>();
    std::future<int> result = taken->get_future();
    std::thread([fd, taken] {
        int r;
        do r = ::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        taken->set_value(r == 0 ? 0 : errno);
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
        throw IoError("another launcher has held " + file.string() + " for longer than " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    if (const int error = result.get(); error != 0) {
        ::close(fd);
        throw IoError("cannot lock " + file.string() + ": " + Reason(error));
    }
    return InstallLock(std::make_unique<State>(fd));
}

InstallLock::InstallLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallLock::InstallLock(InstallLock&&) noexcept = default;
InstallLock& InstallLock::operator=(InstallLock&&) noexcept = default;

InstallLock::~InstallLock() = default;

}  // namespace zelvo::platform
