#pragma once
// The installed release's record: the installed-manifest file (integrity.xef), its reading and
// writing, and the record as one start read it. The start reads it once, under the installation
// lock, and hands the same value to its first log line, the launch decision and the run.
#include <exception>
#include <optional>
#include <string>

#include "config/zelvo_folders.h"
#include "documents/update_manifest.h"

namespace zelvo {

// The installed-manifest file: nothing when missing (or the literal null). Exact member names;
// the same size, depth and count limits as a fetched release manifest (document_limits.h).
std::optional<UpdateManifest> ReadManifestAsync(const ZelvoFolders& folders);
// Written to a temporary file beside it and renamed over the old one, so a crash never leaves a
// half-written record. Creates the root folder when missing.
void WriteManifestAsync(const ZelvoFolders& folders, const UpdateManifest& manifest);

class InstalledRecord {
public:
    // Never throws: a file that cannot be read is kept as the failure, thrown where the record
    // is used.
    static InstalledRecord Read(const ZelvoFolders& folders);

    // The record; nothing when none is installed. Throws the read's failure.
    const std::optional<UpdateManifest>& Manifest() const;
    // The record when it could be read; nothing when none is installed or it is unreadable.
    std::optional<UpdateManifest> ManifestIfReadable() const;
    // For the start line: the recorded version, "none", "(none recorded)" for a record without
    // one, or "unreadable: <reason>".
    std::string VersionText() const;

private:
    std::optional<UpdateManifest> manifest_;
    std::exception_ptr failure_;
};

}  // namespace zelvo
