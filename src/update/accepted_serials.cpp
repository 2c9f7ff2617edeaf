#include "update/accepted_serials.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/text.h"
#include "platform/durable_file.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

std::string Key(SignedDocument kind, const std::string& scope) {
    return std::string(kind == SignedDocument::Bootstrap ? "bootstrap " : "manifest ") + scope;
}

// "<kind> <scope> <serial>": the key and the serial, or nothing.
std::optional<std::pair<std::string, std::uint64_t>> ParseLine(const std::string& line) {
    const auto last = line.rfind(' ');
    const auto first = line.find(' ');
    if (first == std::string::npos || last == first) return std::nullopt;
    const std::string kind = line.substr(0, first);
    if (kind != "bootstrap" && kind != "manifest") return std::nullopt;
    std::uint64_t serial = 0;
    const char* begin = line.data() + last + 1;
    const char* end = line.data() + line.size();
    const auto [ptr, ec] = std::from_chars(begin, end, serial);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return std::pair{line.substr(0, last), serial};
}

}  // namespace

AcceptedSerials::AcceptedSerials(fs::path root) : file_(std::move(root) / kAcceptedSerialsFile) {
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (const auto entry = ParseLine(line)) serials_[entry->first] = entry->second;
        else Log().warn("skipped an unreadable line of {file}: {line}", fmt::arg("file", text::PathText(file_)),
                        fmt::arg("line", line));
    }
}

std::optional<std::uint64_t> AcceptedSerials::Highest(SignedDocument kind, const std::string& scope) const {
    const auto it = serials_.find(Key(kind, scope));
    if (it == serials_.end()) return std::nullopt;
    return it->second;
}

void AcceptedSerials::Record(SignedDocument kind, const std::string& scope, std::uint64_t serial) {
    const auto [it, added] = serials_.try_emplace(Key(kind, scope), serial);
    if (!added && it->second >= serial) return;
    it->second = serial;
    std::ostringstream text;
    for (const auto& [key, value] : serials_) text << key << ' ' << value << '\n';
    // The first start records the bootstrap document before anything is installed.
    std::error_code ignored;  // a folder that cannot be made fails the write, which names it
    fs::create_directories(file_.parent_path(), ignored);
    platform::WriteFileReplacing(file_, text.str());
}

}  // namespace zelvo
