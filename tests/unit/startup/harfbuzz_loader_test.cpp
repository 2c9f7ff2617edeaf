// Writing and loading the embedded text-shaping library, and the entry's failure guard around it.
// A tiny real shared library stands in for HarfBuzz.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/log_setup.h"
#include "fixtures/temp_profile.h"
#include "startup/harfbuzz_loader.h"
#include "startup/run_guarded.h"

namespace zelvo::startup {
namespace {
namespace fs = std::filesystem;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

// This is a view and not a copy, so the string must outlive the span. The tests therefore pass
// members of the fixture and no temporaries.
std::span<const unsigned char> Bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class HarfBuzzLoaderTest : public zelvo::testing::ProfileTest {
protected:
    // The tests plant and check files here, so this must stay the same path that the loader builds
    // for itself.
    fs::path Target() const { return profile->Temp() / "ZelvoInstaller" / std::string(HarfBuzzFileName()); }

    // True when the library at `path` is loaded into this process.
    static bool IsLoaded(const fs::path& path) {
        // RTLD_NOLOAD gives a handle only for a library that is already loaded, so asking does not
        // load it. The handle adds a reference, which dlclose gives back without unloading what
        // the loader holds.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }

    // These bytes play the embedded resource. The library exports zelvo_tiny_answer, which lets a
    // test prove that it really runs.
    const std::string tinyLibrary = ReadFile(ZELVO_TINY_LIBRARY);
    const std::string notALibrary = "this is not a shared library";
};

TEST_F(HarfBuzzLoaderTest, WritesTheResourceOnceAndLoadsIt) {
    // The first resource has another file name and must be passed over. The second matches
    // although its name is in upper case and has a prefix.
    const std::vector<EmbeddedResource> resources = {
        {"Other.Native.libfreetype.so.6", Bytes(notALibrary)},
        {std::string_view("ZelvoInstaller.Native.LIBHARFBUZZ.SO.0"), Bytes(tinyLibrary)},
    };
    LoadHarfBuzzLibrary(resources);
    EXPECT_EQ(ReadFile(Target()), tinyLibrary);
    ASSERT_TRUE(IsLoaded(Target()));
    // The library is already loaded, so this only fetches a handle for dlsym. Calling the function
    // shows that the written bytes are usable code.
    void* handle = dlopen(Target().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto answer = reinterpret_cast<int (*)()>(dlsym(handle, "zelvo_tiny_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    dlclose(handle);
    // Nothing but the library is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Target().parent_path()), fs::directory_iterator()), 1);
}

// A file left by an earlier start is loaded only when it is the library the program carries:
// a truncated one would end the process with SIGBUS, an empty one would fail every start.
TEST_F(HarfBuzzLoaderTest, AnExistingFileThatDiffersIsRewrittenBeforeItIsLoaded) {
    std::string sameSizeOtherBytes = tinyLibrary;
    // XOR with a non-zero value always changes the byte while the size stays, so comparing sizes
    // alone would accept this file.
    sameSizeOtherBytes[sameSizeOtherBytes.size() / 2] ^= 0x5a;
    const struct {
        const char* what;
        std::string existing;
    } cases[] = {
        {"the same library", tinyLibrary},
        {"empty", ""},
        {"truncated", tinyLibrary.substr(0, tinyLibrary.size() / 3)},
        {"same size, other bytes", sameSizeOtherBytes},
        {"longer", tinyLibrary + "tail"},
    };
    const std::vector<EmbeddedResource> resources = {{"x.libharfbuzz.so.0", Bytes(tinyLibrary)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the previous one's file. On POSIX this removes the name only; a
        // copy still mapped into the process stays intact.
        fs::remove_all(Target().parent_path());
        fs::create_directories(Target().parent_path());
        // The rights are set explicitly, here and on the file, because defaults depend on the
        // umask and the loader refuses what group or others can write. A refusal would hide the
        // comparison of contents that is tested here.
        fs::permissions(Target().parent_path(), fs::perms::owner_all);
        WriteFile(Target(), c.existing);
        fs::permissions(Target(), fs::perms::owner_read | fs::perms::owner_write);

        EXPECT_NO_THROW(LoadHarfBuzzLibrary(resources));
        EXPECT_EQ(ReadFile(Target()), tinyLibrary);
        EXPECT_TRUE(IsLoaded(Target()));
        EXPECT_EQ(std::distance(fs::directory_iterator(Target().parent_path()), fs::directory_iterator()), 1);
    }
}

TEST_F(HarfBuzzLoaderTest, FolderAndLibraryAreTheUsersOwnWhateverTheUmask) {
    const std::vector<EmbeddedResource> resources = {{"libharfbuzz.so.0", Bytes(tinyLibrary)}};
    // This mask leaves group write on: default rights would become 0775 for the folder and 0664
    // for the file. The 0700 and 0600 expected below can therefore not come from the mask.
    const mode_t oldMask = ::umask(002);
    LoadHarfBuzzLibrary(resources);
    ::umask(oldMask);
    EXPECT_EQ(fs::status(Target().parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(Target()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The next start accepts what this one wrote.
    EXPECT_NO_THROW(LoadHarfBuzzLibrary(resources));
}

// What another user could have planted (or could still change) is never loaded. Run as root,
// the test hands the planted items to another user (65534, "nobody") with chown.
TEST_F(HarfBuzzLoaderTest, FolderOrLibraryOthersCouldChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    const std::vector<EmbeddedResource> resources = {{"libharfbuzz.so.0", Bytes(tinyLibrary)}};
    const fs::path folder = Target().parent_path();
    // The 0 in this text is the effective user id, which is fixed because the test goes on only as
    // root.
    const std::string otherUser = "owned by user 65534, not by this user (0)";
    // Each case plants one bad item and names the path and reason that the error must give, so a
    // refusal for some other cause does not pass. The lambdas capture by reference and must run
    // inside this test.
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string refusedPath;
        std::string why;
    } cases[] = {
        {"folder of another user", [&] { fs::create_directories(folder); ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
         folder.string(), otherUser},
        {"folder writable by others", [&] { fs::create_directories(folder); fs::permissions(folder, fs::perms::all); },
         folder.string(), "writable by group or others"},
        {"folder is a link", [&] { fs::create_directories(profile->Root() / "elsewhere");
                                   fs::create_directory_symlink(profile->Root() / "elsewhere", folder); },
         folder.string(), "not a plain folder"},
        {"library of another user", [&] { WriteFile(Target(), tinyLibrary); ASSERT_EQ(::chown(Target().c_str(), 65534, 65534), 0); },
         Target().string(), otherUser},
        {"library writable by group", [&] { WriteFile(Target(), tinyLibrary);
                                            fs::permissions(Target(), fs::perms::group_write, fs::perm_options::add); },
         Target().string(), "writable by group or others"},
        {"library is a link", [&] { WriteFile(profile->Root() / "lib.so", tinyLibrary);
                                    // The link points to a good copy of the library, so the link
                                    // itself is what must be refused.
                                    fs::create_directories(folder);
                                    fs::create_symlink(profile->Root() / "lib.so", Target()); },
         Target().string(), "not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the folder is a symbolic link, remove_all takes away the link and not the folder
        // it points to.
        fs::remove_all(folder);
        c.plant();
        try {
            LoadHarfBuzzLibrary(resources);
            // Reached only if nothing was thrown. It records the failure and goes on, so the
            // checks below and the other cases still run.
            ADD_FAILURE() << "loaded";
        } catch (const IoError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.refusedPath + ": " + c.why));
        }
        EXPECT_FALSE(IsLoaded(Target()));
        // For the linked library, also ask under the path that the link points to.
        EXPECT_FALSE(IsLoaded(profile->Root() / "lib.so"));
    }
}

// The resource name must end with the exact file name: .bak after it or -subset within it prevents
// a match. Finding none is no error, and the folder is created all the same.
TEST_F(HarfBuzzLoaderTest, NoMatchingResourceIsSkipped) {
    const std::vector<EmbeddedResource> resources = {{"libharfbuzz.so.0.bak", Bytes(notALibrary)},
                                                     {"libharfbuzz-subset.so.0", Bytes(notALibrary)}};
    EXPECT_NO_THROW(LoadHarfBuzzLibrary(resources));
    EXPECT_NO_THROW(LoadHarfBuzzLibrary({}));
    EXPECT_TRUE(fs::is_directory(Target().parent_path()));
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(HarfBuzzLoaderTest, WriteFailuresThrowAndLeaveNoLibraryBehind) {
    const std::vector<EmbeddedResource> resources = {{"libharfbuzz.so.0", Bytes(tinyLibrary)}};
    // The folder cannot be created: a file has its name.
    WriteFile(profile->Temp() / "ZelvoInstaller", "a file where the folder belongs");
    EXPECT_THROW(LoadHarfBuzzLibrary(resources), IoError);
    // Without this the second attempt would fail for the same reason as the first and never reach
    // the partial file.
    fs::remove(profile->Temp() / "ZelvoInstaller");
    // The library cannot be written: a folder sits where its partial file goes.
    WriteFile(Target().string() + ".partial-" + std::to_string(getpid()) + "/keep", "");
    // The file named keep makes the blocking folder non-empty, so a plain remove cannot clear it
    // out of the way.
    EXPECT_THROW(LoadHarfBuzzLibrary(resources), IoError);
    EXPECT_FALSE(fs::exists(Target()));
}

// The resource name matches but its bytes are no library, so the failure comes from loading and
// not from the search. The exception leaves the body, and the guard turns it into a log entry and
// an exit code.
TEST_F(HarfBuzzLoaderTest, ALoadFailureIsLoggedOnceByTheGuardWhichReturnsZero) {
    auto previous = LogPtr();
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_formatter(logging::ConsoleFormatter());
    SetLog(std::make_shared<spdlog::logger>("test", sink));

    const std::vector<EmbeddedResource> resources = {{"libharfbuzz.so.0", Bytes(notALibrary)}};
    bool uiStarted = false;
    const int exitCode = RunGuarded([&] {
        LoadHarfBuzzLibrary(resources);
        uiStarted = true;
        // This value differs from the guard's 0, so the two outcomes cannot be confused.
        return 7;
    });
    // Put the shared log back before the checks: the sink writes into the local stream, which ends
    // with this test.
    SetLog(previous);

    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(uiStarted);
    const std::string log = captured.str();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d\d:\d\d:\d\d ERR\] failed start zelvo installer\r\nzelvo::\w+Error: )")))
        << log;
    // One entry spans several lines, so entries are counted by their heads: a time and a
    // three-letter level at a line start. Exactly one means that the failure was not logged a
    // second time on its way out.
    const std::regex entry(R"((^|\n)\[\d\d:\d\d:\d\d [A-Z]{3}\] )");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), entry), std::sregex_iterator()), 1) << log;
}

// A body that returns normally has its code passed through unchanged.
TEST(RunGuarded, ReturnsTheBodysExitCode) {
    EXPECT_EQ(RunGuarded([] { return 3; }), 3);
}

TEST(EmbeddedResources, FirstResourceWhoseNameEndsWithTheFileNameIgnoringCase) {
    const std::vector<EmbeddedResource> resources = {
        {"a.libharfbuzz.so.0.old", {}}, {"b.LibHarfBuzz.So.0", {}}, {"c.libharfbuzz.so.0", {}}};
    // The first name has .old after the match and fails. The second and third both match, and the
    // earlier one wins.
    ASSERT_NE(FindResourceEndingWith(resources, "libharfbuzz.so.0"), nullptr);
    EXPECT_EQ(FindResourceEndingWith(resources, "libharfbuzz.so.0")->name, "b.LibHarfBuzz.So.0");
    EXPECT_EQ(FindResourceEndingWith(resources, "libharfbuzz.so.1"), nullptr);
    // This suffix is two characters longer than the third name, so the comparison must not run
    // past the front of a shorter name.
    EXPECT_EQ(FindResourceEndingWith(resources, "x.c.libharfbuzz.so.0"), nullptr);
}

}  // namespace
}  // namespace zelvo::startup
