#pragma once
// Where the documents were found at the last start that accepted them, kept in one small file
// of the installation root, so that the next start can ask for everything at once
// (documents/prefetch_plan.h). Only a hint: nothing read from it is trusted, and a line that is
// wrong, unreadable or missing costs one round trip, never a start.
//
// <root>/fetch-hints.txt, one line per hint:
//   manifest-address <bootstrap host[:port]> <release manifest address, "{channel}" unreplaced>
//   bootstrap-copy <bootstrap host[:port]> <SHA-256 of the bootstrap document>
//   manifest-copy <channel> <SHA-256 of the channel's release manifest>
// Replaced whole (platform/durable_file.h), so its temporary file is
// fetch-hints.txt.<pid>.tmp, which the leftover cleanup knows.
#include <filesystem>
#include <map>
#include <string>

#include "documents/prefetch_plan.h"

namespace zelvo {

inline constexpr const char* kFetchHintsFile = "fetch-hints.txt";

class FetchHintFile {
public:
    // Reads the file of `root`; a missing file or line is no hint.
    explicit FetchHintFile(std::filesystem::path root);

    FetchHints For(const std::string& bootstrapHost, const std::string& channel) const;
    // Keeps `hints` for this host and channel (empty members leave the old ones) and rewrites
    // the file when a line changed and the root folder exists (a first start's hints are kept
    // by its first current start). A failed write is logged, not thrown.
    void Remember(const std::string& bootstrapHost, const std::string& channel, const FetchHints& hints);

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> hints_;  // "<kind> <scope>" -> value
};

}  // namespace zelvo
