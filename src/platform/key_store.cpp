// Ownership of an open key; opening, reading and closing are the backends' part.
#include <utility>

#include "platform/key_store.h"

namespace zelvo::platform {

RegistryKey::RegistryKey(std::string subKey, void* handle)
    : subKey_(std::move(subKey)), handle_(handle), open_(true) {}

// Leaves the source closed and without a handle, so its own destructor releases nothing and the
// handle has one owner.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : subKey_(std::move(other.subKey_)),
      handle_(std::exchange(other.handle_, nullptr)),
      open_(std::exchange(other.open_, false)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        // The key held so far must be released before its handle is overwritten; without the
        // self-assignment test this would close the very key being moved.
        Close();
        subKey_ = std::move(other.subKey_);
        handle_ = std::exchange(other.handle_, nullptr);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

RegistryKey::~RegistryKey() { Close(); }

}  // namespace zelvo::platform
