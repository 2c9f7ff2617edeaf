#include "startup/window_module.h"

#include "common/errors.h"
#include "common/log.h"
#include "platform/native_library.h"
#include "platform/private_folder.h"
#include "startup/embedded_resources.h"
#include "startup/harfbuzz_loader.h"

namespace zelvo::startup {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModuleFileName = "libzelvo_window.so";

// Another build's module may be there: it is replaced unless identical, and it is loaded only
// when this user alone could have put it there.
fs::path WrittenModule(std::span<const unsigned char> bytes) {
    const fs::path folder = HarfBuzzFolder();
    platform::EnsurePrivateFolder(folder);
    const fs::path target = folder / kModuleFileName;
    PlaceLibraryFile(target, bytes);
    return target;
}

}  // namespace

std::unique_ptr<ui::WindowHost> OpenWindowHost(int argc, char** argv) {
    // The toolkit binds the text-shaping library the program carries, not the system's; the
    // crash box opens the module too.
    LoadHarfBuzzLibrary();
    const EmbeddedResource* resource = FindResourceEndingWith(EmbeddedResources(), kModuleFileName);
    if (!resource) throw PlatformError("the program carries no window module");
    void* library = platform::LoadNativeLibrary(WrittenModule(resource->bytes));
    auto create = reinterpret_cast<ui::CreateWindowHostFn>(platform::FindNativeSymbol(library, ui::kCreateWindowHostSymbol));
    return create(argc, argv, LogPtr());
}

}  // namespace zelvo::startup
