#include "update/download_manager.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A separator would reach into another folder; a colon would make the name a drive or
    // stream reference on Windows ("C:" joined to a folder replaces it).
    return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace zelvo
