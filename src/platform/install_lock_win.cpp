#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/errors.h"
#include "platform/install_lock.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
using win32::ErrorText;
using win32::PathText;

struct InstallLock::State {
    HANDLE mutex = nullptr;
    // Released by the thread that took it (the program's main thread); an end without release
    // leaves the mutex abandoned, which the next waiter takes as its own.
    ~State() {
        if (!mutex) return;
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
};

namespace {

// Paths name the same folder whatever their letter case: the name is built from the lower-case
// path, FNV-1a over its UTF-16 units.
std::wstring MutexName(const fs::path& root) {
    std::wstring path = fs::absolute(root).lexically_normal().wstring();
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (!path.empty()) CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t unit : path) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ull;
    }
    return win32::Wide(fmt::format("Local\\ZelvoChat-{:016x}", hash));
}

}  // namespace

InstallLock InstallLock::Acquire(const fs::path& root, std::chrono::milliseconds limit,
                                 const std::function<void()>& onWait) {
    auto state = std::make_unique<State>();
    state->mutex = CreateMutexW(nullptr, FALSE, MutexName(root).c_str());
    if (!state->mutex)
        throw IoError("cannot make the lock of " + PathText(root) + ": " + ErrorText(GetLastError()));
    DWORD waited = WaitForSingleObject(state->mutex, 0);
    if (waited == WAIT_TIMEOUT) {
        onWait();
        waited = WaitForSingleObject(state->mutex, static_cast<DWORD>(limit.count()));
    }
    // WAIT_ABANDONED: the holder ended without letting go; the lock is ours all the same.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return InstallLock(std::move(state));
    const DWORD error = GetLastError();
    HANDLE mutex = state->mutex;
    state->mutex = nullptr;
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
        throw IoError("another launcher has held the lock of " + PathText(root) + " for longer than " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    throw IoError("cannot take the lock of " + PathText(root) + ": " + ErrorText(error));
}

InstallLock::InstallLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallLock::InstallLock(InstallLock&&) noexcept = default;
InstallLock& InstallLock::operator=(InstallLock&&) noexcept = default;
InstallLock::~InstallLock() = default;

}  // namespace zelvo::platform
