#pragma once
// One command per host tree at a time. The lock is the file .zelvo-publish.lock in the host
// folder, held with an exclusive flock for as long as the command runs and naming its holder
// (process, machine, start time, command). The kernel lets go of the flock when the holder
// ends in any way, so the lock of a process that is gone is simply taken over; the file is
// removed when the command ends, leaving the tree as it found it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/sleeper.h"

namespace zelvo::publish {

inline constexpr const char* kLockFileName = ".zelvo-publish.lock";

class HostLock {
public:
    // Takes the lock of the host folder `root` (made with its missing parents when missing, and
    // those removed again at the end while they are empty). While another command holds it, asks again every second
    // through `sleeper` for up to `wait`, then throws InvalidDataError naming the holder.
    // `command` names this one to the others.
    HostLock(std::filesystem::path root, const std::string& command, std::chrono::milliseconds wait, Sleeper& sleeper,
             const std::function<void(const std::string&)>& say);
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    std::filesystem::path root_;
    std::filesystem::path file_;
    std::vector<std::filesystem::path> made_;
    int fd_ = -1;
};

}  // namespace zelvo::publish
