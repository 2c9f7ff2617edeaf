/*
 * Loads small "kind scope value" lines into a map when constructed, answers lookups from that map,
 * and writes the map back when a start learned something new. Lookups and updates build their keys
 * through the same helper, so both must use the same kind words. Lines for other hosts and
 * channels stay in the map and survive each rewrite.
 */
#include "update/fetch_hint_file.h"

#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "common/log.h"
#include "platform/durable_file.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

std::string Key(const char* kind, const std::string& scope) { return std::string(kind) + " " + scope; }

}  // namespace

FetchHintFile::FetchHintFile(fs::path root) : file_(std::move(root) / kFetchHintsFile) {
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, scope, value, more;
        // A line counts only with exactly three fields: two or four drop it. When two lines share
        // kind and scope, the later one wins.
        if (fields >> kind >> scope >> value && !(fields >> more)) hints_[kind + " " + scope] = value;
    }
}

FetchHints FetchHintFile::For(const std::string& bootstrapHost, const std::string& channel) const {
    const auto value = [&](const std::string& key) {
        const auto it = hints_.find(key);
        return it == hints_.end() ? std::string() : it->second;
    };
    // Filled by position, so the order must match the members of FetchHints; an unknown key gives
    // an empty string.
    return FetchHints{value(Key("manifest-address", bootstrapHost)), value(Key("bootstrap-copy", bootstrapHost)),
                      value(Key("manifest-copy", channel))};
}

void FetchHintFile::Remember(const std::string& bootstrapHost, const std::string& channel, const FetchHints& hints) {
    bool changed = false;
    const auto keep = [&](const std::string& key, const std::string& value) {
        if (value.empty()) return;
        // A new key starts out empty here, and since value is not empty the comparison below marks
        // it as changed.
        std::string& kept = hints_[key];
        changed = changed || kept != value;
        kept = value;
    };
    keep(Key("manifest-address", bootstrapHost), hints.manifestTemplate);
    keep(Key("bootstrap-copy", bootstrapHost), hints.bootstrapSha256);
    keep(Key("manifest-copy", channel), hints.manifestSha256);
    // A start that installs nothing (a refused release) leaves no installation folder behind.
    std::error_code ec;
    // With unchanged hints the file is not touched, which spares a write on most repeated starts.
    if (!changed || !fs::is_directory(file_.parent_path(), ec)) return;
    std::ostringstream text;
    for (const auto& [key, value] : hints_) text << key << ' ' << value << '\n';
    try {
        platform::WriteFileReplacing(file_, text.str());
    } catch (const IoError&) {
        LogFailure("the fetch hints were not recorded", std::current_exception());
    }
}

}  // namespace zelvo
