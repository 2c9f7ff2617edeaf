#include <unordered_set>

#include "common/text.h"
#include "platform/named_pipes.h"

namespace zelvo::platform {
namespace {

// Keeps the first occurrence of each name: a listening socket and the connections accepted
// on it all show the same name.
class UniqueNames {
public:
    void Add(std::string name) {
        if (!name.empty() && seen_.insert(name).second) names_.push_back(std::move(name));
    }
    std::vector<std::string> Take() { return std::move(names_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> names_;
};

// Skips `count` blank-separated fields; returns the position right after the blank that
// follows the last of them, or npos when the line is shorter.
size_t SkipFields(std::string_view line, int count) {
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        pos = line.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos) return pos;
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos) return pos;
    }
    return pos + 1;
}

}  // namespace

std::vector<std::string> ParseProcNetUnix(std::string_view content) {
    // "Num: RefCount Protocol Flags Type St Inode Path": seven fixed fields, then the name,
    // which is printed raw and may itself contain blanks. Unnamed sockets have no eighth field.
    UniqueNames names;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        if (text::StartsWith(line, "Num")) continue;
        size_t pos = SkipFields(line, 7);
        if (pos == std::string_view::npos || pos >= line.size()) continue;
        std::string_view name = line.substr(pos);
        if (!name.empty() && name.front() == '@') name.remove_prefix(1);  // abstract namespace
        names.Add(std::string(name));
    }
    return names.Take();
}

std::vector<std::string> PipeNamesFromDirectoryEntries(const std::vector<std::u16string>& entries) {
    UniqueNames names;
    for (const auto& entry : entries) {
        if (entry.empty()) continue;
        names.Add("\\\\.\\pipe\\" + text::Utf16ToUtf8(entry));
    }
    return names.Take();
}

}  // namespace zelvo::platform
