#include "update/download_manager.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {
namespace {

std::mutex clientMutex;

// The shared client and, for tests that swap settings, the clients it replaced: those stay
// alive so that a reference handed out earlier never dangles.
struct ClientSlot {
    std::unique_ptr<net::HttpClient> current;
    std::vector<std::unique_ptr<net::HttpClient>> retired;
};

ClientSlot& Slot() {
    static ClientSlot slot;
    return slot;
}

}  // namespace

DownloadManager::DownloadManager(GlobalConfig cfg, UpdateManifest manifest)
    : cfg(std::move(cfg)), manifest(std::move(manifest)) {}

net::HttpClient& DownloadManager::HttpClient() {
    std::lock_guard lock(clientMutex);
    auto& slot = Slot();
    if (!slot.current) slot.current = std::make_unique<net::HttpClient>(net::DownloadSettings());
    return *slot.current;
}

void DownloadManager::SetHttpSettingsForTests(const net::HttpSettings& settings) {
    std::lock_guard lock(clientMutex);
    auto& slot = Slot();
    if (slot.current) slot.retired.push_back(std::move(slot.current));
    slot.current = std::make_unique<net::HttpClient>(settings);
}

std::vector<UpdatePackage> ReleasePackages(const UpdateManifest& manifest) {
    std::vector<UpdatePackage> packages;
    if (!manifest.Packages) return packages;
    for (std::size_t i = 0; i < manifest.Packages->size(); ++i) {
        const auto& entry = (*manifest.Packages)[i];
        if (!entry)
            throw InvalidDataError(fmt::format("The release manifest has an empty package entry at position {}", i + 1));
        // A missing name is refused with the package's own error when its file is asked for.
        const std::string name = entry->PackageName.value_or("");
        for (const auto& earlier : packages)
            if (!name.empty() && text::EqualsIgnoreCase(earlier.PackageName.value_or(""), name))
                throw InvalidDataError(fmt::format("The release manifest names the package '{}' more than once", name));
        packages.push_back(*entry);
    }
    return packages;
}

}  // namespace zelvo
