#include "startup/leftover_sweep.h"

#include <exception>

#include "common/log.h"
#include "platform/key_store.h"
#include "startup/harfbuzz_loader.h"
#include "update/leftovers.h"

namespace zelvo::startup {

namespace {

// Each folder on its own: one that cannot even be named (no key store folder) keeps no other
// from being swept.
template <class Folder>
void Sweep(Folder folder, LeftoverFolder kind) {
    try {
        CleanLeftovers(folder(), kind);
    } catch (...) {
        LogFailure("cannot look for leftovers of interrupted runs", std::current_exception());
    }
}

}  // namespace

void SweepLeftovers(const std::filesystem::path& root) {
    Sweep([&] { return root; }, LeftoverFolder::InstallationRoot);
    Sweep([] { return platform::RegistryKey::BackingFolder(); }, LeftoverFolder::KeyStore);
    Sweep([] { return HarfBuzzFolder(); }, LeftoverFolder::NativeLibraries);
}

}  // namespace zelvo::startup
