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

const EmbeddedResource& ModuleResource() {
    const EmbeddedResource* resource = FindResourceEndingWith(EmbeddedResources(), kModuleFileName);
    if (!resource) throw PlatformError("the program carries no window module");
    return *resource;
}

std::unique_ptr<ui::WindowHost> CreateHost(void* library, int argc, char** argv) {
    auto create = reinterpret_cast<ui::CreateWindowHostFn>(platform::FindNativeSymbol(library, ui::kCreateWindowHostSymbol));
    return create(argc, argv, LogPtr());
}

}  // namespace

std::unique_ptr<ui::WindowHost> OpenWindowHost(int argc, char** argv) {
    // The toolkit binds the text-shaping library the program carries, not the system's.
    LoadHarfBuzzLibrary();
    return CreateHost(platform::LoadNativeLibrary(WrittenModule(ModuleResource().bytes)), argc, argv);
}

std::unique_ptr<ui::WindowHost> OpenBoxHost(int argc, char** argv) {
    try {
        return OpenWindowHost(argc, argv);
    } catch (...) {
        Log().info(WithFailure("the window module cannot be loaded from the temporary folder, loading it from memory "
                               "for the crash box",
                               std::current_exception()));
    }
    // Should the file's copy of the text-shaping library be loaded already, the toolkit still
    // binds that first one.
    if (const EmbeddedResource* harfBuzz = FindResourceEndingWith(EmbeddedResources(), HarfBuzzFileName()))
        platform::LoadNativeLibraryFromMemory(std::string(HarfBuzzFileName()), harfBuzz->bytes);
    return CreateHost(platform::LoadNativeLibraryFromMemory(std::string(kModuleFileName), ModuleResource().bytes), argc,
                      argv);
}

}  // namespace zelvo::startup
