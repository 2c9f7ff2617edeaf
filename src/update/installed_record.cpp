/*
 * Reads and writes the manifest of the installed release and wraps one reading of it in a value
 * that can be passed around. Read stores either the manifest or the exception, and the accessors
 * differ in how they treat that exception: Manifest rethrows it, ManifestIfReadable hides it, and
 * VersionText turns it into words.
 */
#include "update/installed_record.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/errors.h"
#include "common/system_error.h"
#include "documents/document_limits.h"
#include "documents/json_mapping.h"
#include "platform/durable_file.h"

namespace zelvo {
namespace fs = std::filesystem;

std::optional<UpdateManifest> ReadManifestAsync(const ZelvoFolders& folders) {
    const fs::path file = folders.LatestVersionHeader();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Opened without a look first: a file (or folder on its way) that is not there is
        // nothing installed, any other failure is one.
        const int error = errno;
        // The code was copied first because building the message could change errno.
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        throw IoError(fmt::format("cannot open {}: {}", file.string(), CrtFileErrorText(error)));
    }
    std::string content;
    char buffer[4096];
    do {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and fails the stream, yet its bytes count: a file
        // of 5000 bytes arrives as 4096 and then 904.
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The same bound as a fetched release manifest; reading stops once it is passed.
        if (content.size() > limits::kMaxReleaseManifestBytes)
            throw JsonError(fmt::format("{}: larger than the limit of {} bytes", file.string(),
                                        limits::kMaxReleaseManifestBytes));
    } while (in);
    // Reaching the end also sets the fail bit, so only the bad bit tells a real read error.
    if (in.bad()) throw IoError(fmt::format("cannot read {}", file.string()));

    try {
        return json::ReadUpdateManifest(content, json::MemberMatch::Exact);
    } catch (const JsonError& e) {
        // Adds the file name to the parser's message; the size error above lies outside this try
        // and already carries it.
        throw JsonError(fmt::format("{}: {}", file.string(), e.what()));
    }
}

void WriteManifestAsync(const ZelvoFolders& folders, const UpdateManifest& manifest) {
    ZelvoFolders::CreateFolder(folders.RootFolder());
    platform::WriteFileReplacing(folders.LatestVersionHeader(), json::WriteUpdateManifest(manifest));
}


InstalledRecord InstalledRecord::Read(const ZelvoFolders& folders) {
    InstalledRecord record;
    try {
        record.manifest_ = ReadManifestAsync(folders);
    } catch (...) {
        record.failure_ = std::current_exception();
    }
    return record;
}

const std::optional<UpdateManifest>& InstalledRecord::Manifest() const {
    // Must come before the return: after a failed read manifest_ is empty too, and the caller
    // would take a broken record for no installation.
    if (failure_) std::rethrow_exception(failure_);
    return manifest_;
}

std::optional<UpdateManifest> InstalledRecord::ManifestIfReadable() const {
    return failure_ ? std::nullopt : manifest_;
}

std::string InstalledRecord::VersionText() const {
    try {
        if (const auto& installed = Manifest()) return installed->Version.value_or("(none recorded)");
        return "none";
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

}  // namespace zelvo
