#pragma once
// Named byte blobs linked into the executable. A resource object file registers its blob while
// the program starts, so the program gets a resource by linking its object library.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zelvo::startup {

struct EmbeddedResource {
    std::string_view name;
    std::span<const unsigned char> bytes;
};

// Every resource registered so far, in registration order.
const std::vector<EmbeddedResource>& EmbeddedResources();
void RegisterEmbeddedResource(EmbeddedResource resource);

// Registers a resource from a namespace-scope object of a resource library.
struct ResourceRegistration {
    explicit ResourceRegistration(EmbeddedResource resource) { RegisterEmbeddedResource(resource); }
};

// The first resource whose name ends with `fileName`, ignoring ASCII case; nullptr when none.
const EmbeddedResource* FindResourceEndingWith(std::span<const EmbeddedResource> resources,
                                               std::string_view fileName);

}  // namespace zelvo::startup
