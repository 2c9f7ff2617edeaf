#pragma once
// The entry names of a release's archives, checked before anything is unpacked: every name
// must be one Windows can hold (the release is installed there, whatever machine packed it),
// and no two entries of the release may differ only in
// letter case: on Windows one would silently overwrite the other. Entries with exactly the
// same path are not a conflict; the later package in manifest order writes it.
#include <map>
#include <string>
#include <vector>

#include "archive/seven_zip_index.h"

namespace zelvo::archive {

// The paths (files and the folders above them) of the packages checked so far in a release.
struct ReleaseEntryNames {
    struct Owner {
        std::string entry;    // the entry name as stored
        std::string package;
    };
    std::vector<std::string> paths;      // distinct, '/'-separated, as the entries spell them
    std::map<std::string, Owner> owners;  // path -> the first entry that made it
};

// Checks the entries of `package` against the rules and against the packages in `release`,
// then adds them there. Entries that climb out or are rooted are left to the unpacker, which
// refuses them as it resolves them. Throws ArchiveError naming the package and the first entry that breaks
// a rule; `release` is unchanged then. Anti-items (deletions) are not checked: they make nothing.
void CheckEntryNames(const std::string& package, const std::vector<SevenZipEntry>& entries, ReleaseEntryNames& release);

}  // namespace zelvo::archive
