#pragma once
// One launcher at a time per installation. Windows: a named mutex "Local\ZelvoChat-<hash of the
// root's path>", so the root folder need not exist yet; POSIX: an flock on <root>/.lock, opened
// close-on-exec so that the client and the replacement script never inherit it. Either is
// released by the system when the holder ends, however it ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace zelvo::platform {

class InstallLock {
public:
    // Takes the lock of the installation at `root`. When another process holds it, calls
    // `onWait` once and then blocks until the holder lets go or `limit` has passed. Throws
    // IoError naming the root when the lock cannot be made or the wait runs out.
    static InstallLock Acquire(const std::filesystem::path& root, std::chrono::milliseconds limit,
                               const std::function<void()>& onWait);

    InstallLock(InstallLock&&) noexcept;
    InstallLock& operator=(InstallLock&&) noexcept;
    ~InstallLock();  // releases the lock

    struct State;

private:
    explicit InstallLock(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zelvo::platform
