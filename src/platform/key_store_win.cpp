/*
 * Keeps keys and their values in the registry under HKEY_CURRENT_USER. CreateKey and OpenKey hand
 * the opened HKEY to a RegistryKey, which owns it until Close; the value methods first require the
 * key to be open and then work on that handle. Text is UTF-8 outside and UTF-16 in the registry,
 * converted on the way in and out. Both ways of reading pass the raw bytes through Decode, and
 * failing registry calls become KeyStoreError through Check, except where a missing item is an
 * accepted result.
 */
#include <vector>

#include "common/errors.h"
#include "platform/key_store.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace {

using win32::ErrorText;
using win32::Utf8;
using win32::Wide;

// The header holds the handle as void*, so its users need no Windows headers.
HKEY Key(void* handle) { return static_cast<HKEY>(handle); }

// Registry functions return their error code directly, so GetLastError is not consulted.
void Check(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS) throw KeyStoreError(what + ": " + ErrorText(static_cast<DWORD>(status)));
}

void RequireOpen(bool open, const std::string& subKey) {
    if (!open) throw KeyStoreError("key " + subKey + " is closed");
}

std::optional<KeyValue> Decode(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // `size` counts bytes, and stored strings may end in no NUL, one or several. "ab" with its
        // NUL has 6 bytes, so 3 units, and is trimmed to 2. REG_EXPAND_SZ text comes back with its
        // variables unexpanded.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return Utf8(text);
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value;
        // Copied because a byte buffer must not be read through a DWORD pointer.
        memcpy(&value, data.data(), sizeof value);
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;  // types this program never writes
}

}  // namespace

std::filesystem::path RegistryKey::BackingFile(const std::string&) { return {}; }

std::filesystem::path RegistryKey::BackingFolder() { return {}; }

void RegistryKey::DeleteKey(const std::string& subKey) {
    // RegDeleteKeyW refuses a key that has subkeys, which Check then reports.
    const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, Wide(subKey).c_str());
    if (status == ERROR_FILE_NOT_FOUND) return;
    Check(status, "cannot delete key " + subKey);
}

RegistryKey RegistryKey::CreateKey(const std::string& subKey) {
    HKEY key = nullptr;
    Check(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
          "cannot create key " + subKey);
    return RegistryKey(subKey, key);
}

std::optional<RegistryKey> RegistryKey::OpenKey(const std::string& subKey) {
    HKEY key = nullptr;
    // KEY_READ gives no right to change values: setting one through this key fails with an access
    // error.
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(subKey).c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Check(status, "cannot open key " + subKey);
    return RegistryKey(subKey, key);
}

bool RegistryKey::Exists(const std::string& subKey) {
    HKEY key = nullptr;
    // Every failure counts as absent here, a denied access too, whereas OpenKey throws for that.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(subKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void RegistryKey::SetString(const std::string& name, const std::string& value) {
    RequireOpen(open_, subKey_);
    const std::wstring data = Wide(value);
    // The registry wants the size in bytes: "ab" gives (2 + 1) * 2 = 6.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the closing NUL
    Check(RegSetValueExW(Key(handle_), Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes),
          "cannot set value " + name + " of key " + subKey_);
}

void RegistryKey::SetDword(const std::string& name, std::uint32_t value) {
    RequireOpen(open_, subKey_);
    const DWORD data = value;
    Check(RegSetValueExW(Key(handle_), Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data),
          "cannot set value " + name + " of key " + subKey_);
}

void RegistryKey::DeleteValue(const std::string& name) {
    RequireOpen(open_, subKey_);
    const LSTATUS status = RegDeleteValueW(Key(handle_), Wide(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) return;
    Check(status, "cannot delete value " + name + " of key " + subKey_);
}

std::optional<KeyValue> RegistryKey::GetValue(const std::string& name) const {
    RequireOpen(open_, subKey_);
    const std::wstring wideName = Wide(name);
    DWORD type = 0, size = 0;
    // With no buffer the call only reports the size.
    LSTATUS status = RegQueryValueExW(Key(handle_), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Check(status, "cannot read value " + name + " of key " + subKey_);
    // The spare wchar_t keeps the buffer from being empty for a value of size 0; a null data
    // pointer would merely ask for the size again.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    status = RegQueryValueExW(Key(handle_), wideName.c_str(), nullptr, &type, data.data(), &size);
    Check(status, "cannot read value " + name + " of key " + subKey_);
    return Decode(type, data, size);
}

std::vector<std::pair<std::string, KeyValue>> RegistryKey::Values() const {
    RequireOpen(open_, subKey_);
    DWORD count = 0, maxName = 0, maxData = 0;
    Check(RegQueryInfoKeyW(Key(handle_), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                           nullptr, nullptr),
          "cannot read key " + subKey_);
    std::vector<std::pair<std::string, KeyValue>> values;
    // The reported longest name is in characters without the closing NUL, which RegEnumValueW also
    // writes.
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        // Both lengths are overwritten with the actual ones by each call, so they must be set back
        // to the full capacity every round.
        DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        const LSTATUS status = RegEnumValueW(Key(handle_), i, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        // Values deleted since the count was taken end the list early without an error.
        if (status == ERROR_NO_MORE_ITEMS) break;
        Check(status, "cannot read the values of key " + subKey_);
        // A value of another type is left out; GetValue reports it as missing.
        if (auto value = Decode(type, data, size)) {
            values.emplace_back(Utf8(std::wstring_view(name.data(), nameLength)), std::move(*value));
        }
    }
    return values;
}

// Clearing both fields lets Close run again, as the destructor does after an explicit call,
// without closing the handle twice.
void RegistryKey::Close() {
    if (open_ && handle_) RegCloseKey(Key(handle_));
    handle_ = nullptr;
    open_ = false;
}

}  // namespace zelvo::platform
