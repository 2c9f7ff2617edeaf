/*
 * Keeps the accepted serials in a map that is filled from the file once, at construction, and
 * answers lookups from memory. Record is the one place that changes the map, and it then rewrites
 * the whole file from it, so the line format it writes must stay one that ParseLine reads. Both
 * sides meet in the key, kind and scope joined by a space.
 */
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

// The scope must hold no whitespace: "manifest my channel 7" would be split into four fields on
// reading, "channel" would be taken for the serial, and the line would be skipped.
std::string Key(SignedDocument kind, const std::string& scope) {
    return std::string(kind == SignedDocument::Bootstrap ? "bootstrap " : "manifest ") + scope;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

bool IsSha256(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "<kind> <scope> <serial> [<sha256>]": the key and what was accepted, or nothing.
std::optional<std::pair<std::string, AcceptedDocument>> ParseLine(const std::string& line) {
    const auto fields = Fields(line);
    if (fields.size() < 3 || fields.size() > 4 || (fields[0] != "bootstrap" && fields[0] != "manifest"))
        return std::nullopt;
    AcceptedDocument accepted;
    const std::string& serial = fields[2];
    const auto [ptr, ec] = std::from_chars(serial.data(), serial.data() + serial.size(), accepted.serial);
    // from_chars stops at the first non-digit, so "12x" parses as 12 and only the pointer check
    // refuses it; a number beyond 64 bits is reported through ec.
    if (ec != std::errc() || ptr != serial.data() + serial.size()) return std::nullopt;
    if (fields.size() == 4) {
        if (!IsSha256(fields[3])) return std::nullopt;
        accepted.sha256 = fields[3];
    }
    return std::pair{fields[0] + " " + fields[1], accepted};
}

}  // namespace

AcceptedSerials::AcceptedSerials(fs::path root) : file_(std::move(root) / kAcceptedSerialsFile) {
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // If a key is repeated, its last line wins, whatever the serials.
        if (const auto entry = ParseLine(line)) serials_[entry->first] = entry->second;
        else Log().warn("skipped an unreadable line of {file}: {line}", fmt::arg("file", text::PathText(file_)),
                        fmt::arg("line", line));
    }
}

std::optional<AcceptedDocument> AcceptedSerials::Accepted(SignedDocument kind, const std::string& scope) const {
    const auto it = serials_.find(Key(kind, scope));
    if (it == serials_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> AcceptedSerials::Highest(SignedDocument kind, const std::string& scope) const {
    const auto accepted = Accepted(kind, scope);
    if (!accepted) return std::nullopt;
    return accepted->serial;
}

void AcceptedSerials::Record(SignedDocument kind, const std::string& scope, std::uint64_t serial,
                             const std::string& sha256) {
    const auto [it, added] = serials_.try_emplace(Key(kind, scope), AcceptedDocument{serial, sha256});
    if (!added) {
        AcceptedDocument& kept = it->second;
        const bool raised = serial > kept.serial;
        // A record without a hash gains one at the same serial. With 7 stored bare, (7, h) fills
        // it in, a later (7, other) keeps h, and (6, h) changes nothing.
        const bool hashed = serial == kept.serial && kept.sha256.empty() && !sha256.empty();
        if (!raised && !hashed) return;
        // Serial and hash are replaced together, since the old hash belongs to the old serial's
        // bytes.
        kept = AcceptedDocument{serial, sha256};
    }
    std::ostringstream text;
    for (const auto& [key, value] : serials_) {
        text << key << ' ' << value.serial;
        // Left out when empty, which gives the three-field line ParseLine also accepts.
        if (!value.sha256.empty()) text << ' ' << value.sha256;
        text << '\n';
    }
    // The first start records the bootstrap document before anything is installed; the root
    // is made the user's alone at every start (startup/process_setup.cpp).
    std::error_code ignored;  // a folder that cannot be made fails the write, which names it
    fs::create_directories(file_.parent_path(), ignored);
    platform::WriteFileReplacing(file_, text.str(), platform::FileAccess::OwnerOnly);
}

}  // namespace zelvo
