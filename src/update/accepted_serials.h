#pragma once
// The highest publish serial the launcher has accepted for each signed document, with the
// SHA-256 of the bytes it came with, kept in one small file of the installation root, so that
// an older document (a replay, a rollback by whoever controls the host, or a stale cache) is
// told from a newer one, and other bytes under a serial already used are told from the same.
//
// <root>/accepted-serials.txt, one line per document (files written before the hash have none):
//   bootstrap <host[:port]> <serial> <sha256>
//   manifest <channel> <serial> <sha256>
// Replaced whole (platform/durable_file.h), so its temporary file is
// accepted-serials.txt.<pid>.tmp, which the leftover cleanup knows. The file is the user's
// alone (0600): whoever could rewrite it could lower a serial and replay an old release.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "documents/document_signature.h"

namespace zelvo {

inline constexpr const char* kAcceptedSerialsFile = "accepted-serials.txt";

struct AcceptedDocument {
    std::uint64_t serial = 0;
    std::string sha256;  // empty when recorded without one
};

class AcceptedSerials {
public:
    // Reads the file of `root`; a missing file holds nothing. A line that cannot be read is
    // skipped with a warning: a launcher must not lock its user out over its own record.
    explicit AcceptedSerials(std::filesystem::path root);

    std::optional<std::uint64_t> Highest(SignedDocument kind, const std::string& scope) const;
    std::optional<AcceptedDocument> Accepted(SignedDocument kind, const std::string& scope) const;
    // Raises the document's serial to `serial` (never lowers it), with the hash of its bytes,
    // and writes the file when it changed. Throws IoError naming the file.
    void Record(SignedDocument kind, const std::string& scope, std::uint64_t serial, const std::string& sha256 = {});

private:
    std::filesystem::path file_;
    std::map<std::string, AcceptedDocument> serials_;  // "<kind> <scope>" -> serial and hash
};

}  // namespace zelvo
