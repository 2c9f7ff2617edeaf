#pragma once
// The highest publish serial the launcher has accepted for each signed document, kept in one
// small file of the installation root, so that an older document (a replay, a rollback by
// whoever controls the host, or a stale cache) is told from a newer one.
//
// <root>/accepted-serials.txt, one line per document:
//   bootstrap <host[:port]> <serial>
//   manifest <channel> <serial>
// Replaced whole (platform/durable_file.h), so its temporary file is
// accepted-serials.txt.<pid>.tmp, which the leftover cleanup knows.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "documents/document_signature.h"

namespace zelvo {

inline constexpr const char* kAcceptedSerialsFile = "accepted-serials.txt";

class AcceptedSerials {
public:
    // Reads the file of `root`; a missing file holds nothing. A line that cannot be read is
    // skipped with a warning: a launcher must not lock its user out over its own record.
    explicit AcceptedSerials(std::filesystem::path root);

    std::optional<std::uint64_t> Highest(SignedDocument kind, const std::string& scope) const;
    // Raises the document's serial to `serial` (never lowers it) and writes the file when it
    // changed. Throws IoError naming the file.
    void Record(SignedDocument kind, const std::string& scope, std::uint64_t serial);

private:
    std::filesystem::path file_;
    std::map<std::string, std::uint64_t> serials_;  // "<kind> <scope>" -> serial
};

}  // namespace zelvo
