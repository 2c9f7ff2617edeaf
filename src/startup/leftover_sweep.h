#pragma once
// At each start, under the installation lock: what killed runs left in every folder the
// program writes temporary files into (the installation, the key store, the library folder).
#include <filesystem>

namespace zelvo::startup {

// Never throws: a leftover that cannot be removed waits for the next start.
void SweepLeftovers(const std::filesystem::path& root);

}  // namespace zelvo::startup
