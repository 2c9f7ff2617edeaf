// The program's real embedded HarfBuzz: carried byte for byte, written to the temp folder and
// loaded from there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_profile.h"
#include "startup/embedded_resources.h"
#include "startup/harfbuzz_loader.h"

namespace zelvo::startup {
namespace {
namespace fs = std::filesystem;
using zelvo::testing::ReadFile;

// Follows one library through its whole path: the embedded resource is compared with the real
// file, LoadHarfBuzzLibrary writes it below the profile's temp folder, and the dynamic loader is
// then asked for that exact copy.
class EmbeddedHarfBuzzTest : public zelvo::testing::ProfileTest {};

TEST_F(EmbeddedHarfBuzzTest, IsCarriedUnderTheToolkitsFileNameAndLoadsFromTheTempFolder) {
    const EmbeddedResource* resource = FindResourceEndingWith(EmbeddedResources(), "LIBHARFBUZZ.SO.0");
    ASSERT_NE(resource, nullptr);
    const std::string original = ReadFile(ZELVO_HARFBUZZ_REAL_FILE);
    // Sizes must match first, because std::equal reads as many bytes from original as the resource
    // holds.
    ASSERT_EQ(resource->bytes.size(), original.size());
    EXPECT_TRUE(std::equal(resource->bytes.begin(), resource->bytes.end(),
                           reinterpret_cast<const unsigned char*>(original.data())));

    LoadHarfBuzzLibrary();
    const fs::path target = profile->Temp() / "ZelvoInstaller" / "libharfbuzz.so.0";
    EXPECT_EQ(ReadFile(target), original);
    // RTLD_NOLOAD loads nothing itself: a handle comes back only if LoadHarfBuzzLibrary already
    // brought this file in. It still counts as a reference, which dlclose gives back.
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "not loaded from " << target;
    auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "hb_version_string"));
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version()), "");
    dlclose(handle);

    // A second start reuses the file as it is.
    const auto written = fs::last_write_time(target);
    LoadHarfBuzzLibrary();
    EXPECT_EQ(fs::last_write_time(target), written);
}

}  // namespace
}  // namespace zelvo::startup
