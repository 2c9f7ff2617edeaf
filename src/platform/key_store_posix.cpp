// The key store as files: one JSON file per key, e.g.
//   {"key": "SOFTWARE\\...\\ZelvoChat",
//    "values": [{"name": "DisplayName", "type": "REG_SZ", "data": "Zelvo Chat"},
//               {"name": "NoModify", "type": "REG_DWORD", "data": 1}]}
// Every change rewrites the whole file through a temporary file and a rename, so a reader
// sees the old or the new content, never a part.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/text.h"
#include "platform/durable_file.h"
#include "platform/owner_only.h"
#include "platform/key_store.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
namespace {

using Values = std::vector<std::pair<std::string, KeyValue>>;

constexpr const char* kStringType = "REG_SZ";
constexpr const char* kDwordType = "REG_DWORD";
// Counts bytes of the finished file name, after encoding and with ".json"; an encoded byte takes
// three of them.
constexpr size_t kMaxFileName = 255;

// Serialises each read-modify-write of a key file within the process.
std::mutex storeMutex;

// An empty or relative variable counts as unset: a relative one would make the store depend on the
// current directory. The folder is only named here; WriteKey creates it.
fs::path StoreFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config && fs::path(config).is_absolute()) return fs::path(config) / "zelvo-keystore";
    const char* home = std::getenv("HOME");
    if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".config" / "zelvo-keystore";
    throw KeyStoreError("the key store has no folder: neither XDG_CONFIG_HOME nor HOME is set");
}

// Key names are case-insensitive and may hold any character; the file name keeps letters,
// digits, '-' and '_' and percent-encodes every other byte, so "..", '/' and '\' can never
// make it leave the store's folder.
std::string FileNameFor(const std::string& subKey) {
    if (subKey.empty()) throw KeyStoreError("a key name must not be empty");
    static const char* hex = "0123456789ABCDEF";
    std::string name;
    // Lower-casing comes before encoding, so "A\B" and "a\b" both give "a%5Cb.json".
    for (char c : text::ToLowerAscii(subKey)) {
        // A plain char may be negative for bytes from 0x80 up, and the shift below would then
        // index before the start of `hex`.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            name += c;
        } else {
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 0xF];
        }
    }
    // A '.' in the key name is encoded as well, so this is the only dot and stem() in DeleteKey
    // takes off exactly this suffix.
    name += ".json";
    if (name.size() > kMaxFileName) throw KeyStoreError("key name too long for the key store: " + subKey);
    return name;
}

[[noreturn]] void Corrupt(const fs::path& file, const std::string& why) {
    throw KeyStoreError("key store file " + file.string() + " is corrupt (" + why + "); it was left unchanged");
}

// ReadKey must have checked that `entry` is an object with a "name". A missing "type" or "data"
// becomes null, which matches neither case and ends in Corrupt.
KeyValue ParseValue(const fs::path& file, const nlohmann::json& entry) {
    const nlohmann::json type = entry.value("type", nlohmann::json());
    const nlohmann::json data = entry.value("data", nlohmann::json());
    if (type == kStringType && data.is_string()) return data.get<std::string>();
    // Negative and fractional numbers are not unsigned and are refused; 4294967295 is accepted,
    // 4294967296 is corrupt rather than cut down to 0.
    if (type == kDwordType && data.is_number_unsigned() && data.get<std::uint64_t>() <= UINT32_MAX) {
        return static_cast<std::uint32_t>(data.get<std::uint64_t>());
    }
    Corrupt(file, "value " + entry["name"].dump() + " has an unknown type or bad data");
}

// Nothing when the key does not exist; KeyStoreError when its file cannot be read or parsed.
std::optional<Values> ReadKey(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means a missing key. Any other failure must throw, or CreateKey
        // would take the key for absent and write an empty one.
        if (errno == ENOENT) return std::nullopt;
        throw KeyStoreError("cannot read key store file " + file.string() + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may change errno.
            const int error = errno;
            ::close(fd);
            throw KeyStoreError("cannot read key store file " + file.string() + ": " + std::strerror(error));
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    Values values;
    try {
        // An empty or truncated file makes parse throw, so it ends as corrupt and not as a key
        // without values.
        const auto doc = nlohmann::json::parse(content);
        if (!doc.is_object() || !doc.contains("values") || !doc["values"].is_array()) Corrupt(file, "no list of values");
        for (const auto& entry : doc["values"]) {
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
                Corrupt(file, "a value has no name");
            }
            values.emplace_back(entry["name"].get<std::string>(), ParseValue(file, entry));
        }
    } catch (const nlohmann::json::exception& e) {
        Corrupt(file, e.what());
    }
    return values;
}

// Replaces the file with exactly `values`, in their order. The "key" entry keeps the name's
// original spelling, which the file name loses; ReadKey does not look at it.
void WriteKey(const fs::path& file, const std::string& subKey, const Values& values) {
    auto doc = nlohmann::json{{"key", subKey}, {"values", nlohmann::json::array()}};
    for (const auto& [name, value] : values) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            doc["values"].push_back({{"name", name}, {"type", kStringType}, {"data", *s}});
        } else {
            doc["values"].push_back({{"name", name}, {"type", kDwordType}, {"data", std::get<std::uint32_t>(value)}});
        }
    }
    const std::string content = doc.dump(2) + "\n";

    try {
        // The first key written may find no store folder yet. Both calls report IoError, turned
        // below into the KeyStoreError that callers of the store expect.
        EnsureOwnerOnlyFolder(file.parent_path());
        WriteFileReplacing(file, content, FileAccess::OwnerOnly);
    } catch (const IoError& e) {
        throw KeyStoreError(std::string("key store: ") + e.what());
    }
}

// Returns the first match as an iterator into the caller's vector, so it holds only until that
// vector changes.
Values::iterator FindValue(Values& values, const std::string& name) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (text::EqualsIgnoreCase(it->first, name)) return it;
    }
    return values.end();
}

// An open key holds no content, only its name: each access reads the file again and so notices a
// deletion. Callers hold storeMutex.
Values ReadOpenKey(const std::string& subKey) {
    const fs::path file = RegistryKey::BackingFile(subKey);
    auto values = ReadKey(file);
    if (!values) throw KeyStoreError("key " + subKey + " was deleted while open");
    return *values;
}

void SetValue(bool open, const std::string& subKey, const std::string& name, KeyValue value) {
    if (!open) throw KeyStoreError("key " + subKey + " is closed");
    // Held from the read to the write; otherwise two threads setting different values could both
    // start from the same content, and the later write would drop the earlier value.
    std::lock_guard lock(storeMutex);
    Values values = ReadOpenKey(subKey);
    auto it = FindValue(values, name);
    if (it != values.end()) {
        // A replaced value keeps its place and the first spelling of its name; only a new name
        // goes to the end. This keeps Values() in first-written order.
        it->second = std::move(value);
    } else {
        values.emplace_back(name, std::move(value));
    }
    WriteKey(RegistryKey::BackingFile(subKey), subKey, values);
}

void DeleteValueOf(bool open, const std::string& subKey, const std::string& name) {
    if (!open) throw KeyStoreError("key " + subKey + " is closed");
    std::lock_guard lock(storeMutex);
    Values values = ReadOpenKey(subKey);
    const auto it = FindValue(values, name);
    // Nothing changed, so the file is not rewritten.
    if (it == values.end()) return;
    values.erase(it);
    WriteKey(RegistryKey::BackingFile(subKey), subKey, values);
}

}  // namespace

fs::path RegistryKey::BackingFile(const std::string& subKey) { return StoreFolder() / FileNameFor(subKey); }

fs::path RegistryKey::BackingFolder() { return StoreFolder(); }

void RegistryKey::DeleteKey(const std::string& subKey) {
    std::lock_guard lock(storeMutex);
    const fs::path file = BackingFile(subKey);
    // Subkeys live in files whose names extend this one's by an encoded '\'.
    const std::string subKeyPrefix = file.stem().string() + "%5C";
    std::error_code ec;
    // Errors go to `ec` instead of being thrown: a store folder that does not exist yet simply
    // ends the loop. For key "a" the prefix is "a%5C", which matches "a%5Cb.json" but not
    // "ab.json".
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (text::StartsWith(it->path().filename().string(), subKeyPrefix)) {
            throw KeyStoreError("cannot delete key " + subKey + ": it has subkeys");
        }
    }
    // remove returns false both for a missing file and for a failure; only the failure sets `ec`,
    // so deleting a missing key passes silently.
    if (!fs::remove(file, ec) && ec) throw KeyStoreError("cannot delete key " + subKey + ": " + ec.message());
}

RegistryKey RegistryKey::CreateKey(const std::string& subKey) {
    std::lock_guard lock(storeMutex);
    const fs::path file = BackingFile(subKey);
    // An existing key keeps its values. A corrupt file makes ReadKey throw before WriteKey is
    // reached, and a new key gets a file with an empty list, since the file is what makes it
    // exist.
    if (!ReadKey(file)) WriteKey(file, subKey, {});
    return RegistryKey(subKey, nullptr);
}

std::optional<RegistryKey> RegistryKey::OpenKey(const std::string& subKey) {
    std::lock_guard lock(storeMutex);
    // The content is parsed only to be dropped, so a corrupt key fails here and not at its first
    // use.
    if (!ReadKey(BackingFile(subKey))) return std::nullopt;
    return RegistryKey(subKey, nullptr);
}

// Looks for the file without reading it: a corrupt key exists too, though OpenKey throws for it. A
// failed lookup counts as absent.
bool RegistryKey::Exists(const std::string& subKey) {
    std::error_code ec;
    return fs::is_regular_file(BackingFile(subKey), ec);
}

void RegistryKey::SetString(const std::string& name, const std::string& value) { SetValue(open_, subKey_, name, value); }

void RegistryKey::SetDword(const std::string& name, std::uint32_t value) { SetValue(open_, subKey_, name, value); }

void RegistryKey::DeleteValue(const std::string& name) { DeleteValueOf(open_, subKey_, name); }

std::optional<KeyValue> RegistryKey::GetValue(const std::string& name) const {
    // Values() checks that the key is open and takes storeMutex; locking here as well would
    // deadlock, as the mutex is not recursive.
    for (auto& [valueName, value] : Values()) {
        if (text::EqualsIgnoreCase(valueName, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, KeyValue>> RegistryKey::Values() const {
    if (!open_) throw KeyStoreError("key " + subKey_ + " is closed");
    std::lock_guard lock(storeMutex);
    return ReadOpenKey(subKey_);
}

// No descriptor stays open between calls, so there is nothing to release; the flag makes later
// reads and writes throw.
void RegistryKey::Close() { open_ = false; }

}  // namespace zelvo::platform
