#pragma once
// The installed release's record (the installed-manifest file) as one start read it. The start
// reads it once, under the installation lock, and hands the same value to its first log line
// and to the launch decision, so both see the same content.
#include <exception>
#include <optional>
#include <string>

#include "config/install_layout.h"
#include "documents/update_manifest.h"

namespace zelvo {

class InstalledRecord {
public:
    // Never throws: a file that cannot be read is kept as the failure, thrown where the record
    // is used.
    static InstalledRecord Read(const InstallLayout& folders);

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
