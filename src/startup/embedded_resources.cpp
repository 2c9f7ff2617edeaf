/*
 * Keeps the registered blobs in one process-wide vector; lookups scan whatever span the caller
 * passes, so they also work on a list other than the registry.
 */
#include "startup/embedded_resources.h"

#include "common/text.h"

namespace zelvo::startup {
namespace {
// Filled by static initialisers before main, read afterwards.
std::vector<EmbeddedResource>& Registry() {
    // Built on the first call, so a registration from another source file's static initialiser
    // never meets an unconstructed vector.
    static std::vector<EmbeddedResource> registry;
    return registry;
}
}  // namespace

const std::vector<EmbeddedResource>& EmbeddedResources() { return Registry(); }

void RegisterEmbeddedResource(EmbeddedResource resource) { Registry().push_back(resource); }

const EmbeddedResource* FindResourceEndingWith(std::span<const EmbeddedResource> resources,
                                               std::string_view fileName) {
    for (const auto& resource : resources) {
        // The size test must come first: for a name shorter than fileName the subtraction would
        // wrap around and substr would throw.
        if (resource.name.size() >= fileName.size() &&
            text::EqualsIgnoreCase(resource.name.substr(resource.name.size() - fileName.size()), fileName))
            return &resource;
    }
    return nullptr;
}

}  // namespace zelvo::startup
