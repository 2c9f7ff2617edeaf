#pragma once
// The current user's key store: HKEY_CURRENT_USER on Windows; on POSIX one file per key under
// $XDG_CONFIG_HOME/zelvo-keystore (typed values, replaced atomically on every change).
// Failures, a corrupt key file among them, throw KeyStoreError; a corrupt file is never
// overwritten by a write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelvo::platform {

using KeyValue = std::variant<std::string, std::uint32_t>;  // REG_SZ, REG_DWORD

class RegistryKey {
public:
    // Deletes a key that has no subkeys; no error when it is missing.
    static void DeleteKey(const std::string& subKey);
    // Creates the key (or opens it) for writing.
    static RegistryKey CreateKey(const std::string& subKey);
    // Opens an existing key for reading; nothing when it is missing.
    static std::optional<RegistryKey> OpenKey(const std::string& subKey);
    static bool Exists(const std::string& subKey);
    // POSIX: the file that holds the key (key names are case-insensitive, as in the registry,
    // and always map to one file inside the store's folder). Windows: empty.
    static std::filesystem::path BackingFile(const std::string& subKey);
    // POSIX: the store's folder, where every key file (and a write of one cut short) lies.
    // Windows: empty. Throws KeyStoreError when the store has no folder.
    static std::filesystem::path BackingFolder();

    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    void SetString(const std::string& name, const std::string& value);
    void SetDword(const std::string& name, std::uint32_t value);
    // Removes one value (names ignore case); no error when it is missing.
    void DeleteValue(const std::string& name);
    std::optional<KeyValue> GetValue(const std::string& name) const;
    // POSIX: in the order they were first written. Windows: in the registry's own order.
    std::vector<std::pair<std::string, KeyValue>> Values() const;
    void Close();

    const std::string& SubKey() const { return subKey_; }

private:
    explicit RegistryKey(std::string subKey, void* handle);
    std::string subKey_;
    void* handle_ = nullptr;  // HKEY on Windows; unused on POSIX
    bool open_ = false;
};

}  // namespace zelvo::platform
