#include "update/installed_record.h"

namespace zelvo {

InstalledRecord InstalledRecord::Read(const InstallLayout& folders) {
    InstalledRecord record;
    try {
        record.manifest_ = folders.ReadManifestAsync();
    } catch (...) {
        record.failure_ = std::current_exception();
    }
    return record;
}

const std::optional<UpdateManifest>& InstalledRecord::Manifest() const {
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
