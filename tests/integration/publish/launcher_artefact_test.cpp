// The launcher as it is published: the stripped build and its debug file, the refusal of a
// launcher with debug data, Authenticode signing before the hash is taken, and the address of
// its own that each launcher gets on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/errors.h"
#include "documents/json_mapping.h"
#include "fixtures/code_signing.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_profile.h"
#include "launcher_artefact.h"
#include "platform/process.h"
#include "publish_cli.h"
#include "update/zelvo_hashing.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::publish;
using zelvo::testing::FilesUnder;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class LauncherArtefactTest : public zelvo::testing::ProfileTest {
protected:
    // A Windows program built with debug data (long section names such as .debug_info live in
    // the COFF string table) and its stripped copy: the PE side without a Windows build. And a
    // Linux program with debug data, whatever the build type of the project's own programs.
    static void SetUpTestSuite() {
        peDir = new fs::path(fs::temp_directory_path() / ("zelvo-pe-" + std::to_string(::getpid())));
        fs::create_directories(*peDir);
        WriteFile(*peDir / "hello.c", "int main(void) { return 0; }\n");
        zelvo::testing::RunProgram({"x86_64-w64-mingw32-gcc-posix", "-g", "-o", "hello.exe", "hello.c"}, *peDir);
        zelvo::testing::RunProgram({"x86_64-w64-mingw32-strip", "-o", "hello-stripped.exe", "hello.exe"}, *peDir);
        zelvo::testing::RunProgram({"gcc", "-g", "-o", "hello-elf", "hello.c"}, *peDir);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*peDir, ec);
        delete peDir;
    }
    static fs::path PeWithDebug() { return *peDir / "hello.exe"; }
    static fs::path PeStripped() { return *peDir / "hello-stripped.exe"; }
    static fs::path ElfWithDebug() { return *peDir / "hello-elf"; }

    fs::path HostDir() const { return profile->Root() / "host"; }
    GlobalConfig Bootstrap() const {
        return *json::ReadGlobalConfig(ReadFile(HostDir() / "manifest.json"), json::MemberMatch::Exact);
    }
    // The launcher the bootstrap document names, by its URL template.
    fs::path NamedLauncher() const {
        const std::string url = *Bootstrap().Self->Url;
        return HostDir() / url.substr(std::string("{domain}/").size());
    }
    void PublishLauncher(const fs::path& launcher, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"launcher", "--host-dir", HostDir().string(), "--launcher", launcher.string(),
                                      "--endpoint", "dist.example.com"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::ostringstream out;
        RunCli(args, out);
    }

    static inline fs::path* peDir = nullptr;
};

TEST_F(LauncherArtefactTest, BuildPublishesAStrippedLauncherLinkedToItsDebugFile) {
    const fs::path published = ZELVO_PUBLISHED_LAUNCHER;
    const auto stripped = ReadSectionNames(published);
    EXPECT_EQ(stripped.format, ExecutableFormat::Elf);
    EXPECT_TRUE(DebugSections(stripped).empty());
    EXPECT_TRUE(Has(stripped.names, ".gnu_debuglink"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(ZELVO_PUBLISHED_LAUNCHER ".debug")));
    // With debug data in the build (not in a Release build), it goes to the debug file.
    if (!DebugSections(ReadSectionNames(ZELVO_SETUP_PROGRAM)).empty()) {
        EXPECT_TRUE(Has(ReadSectionNames(fs::path(ZELVO_PUBLISHED_LAUNCHER ".debug")).names, ".debug_info"));
        EXPECT_LT(fs::file_size(published) * 4, fs::file_size(ZELVO_SETUP_PROGRAM));
    }
    // The debug link names the file beside it.
    const std::string bytes = ReadFile(published);
    EXPECT_NE(bytes.find(published.filename().string() + ".debug"), std::string::npos);
}

TEST_F(LauncherArtefactTest, SectionTablesOfBothFormatsAreRead) {
    const auto pe = ReadSectionNames(PeWithDebug());
    EXPECT_EQ(pe.format, ExecutableFormat::Pe);
    EXPECT_TRUE(Has(pe.names, ".text"));
    EXPECT_TRUE(Has(DebugSections(pe), ".debug_info"));  // a "/<offset>" name resolved
    const auto peStripped = ReadSectionNames(PeStripped());
    EXPECT_TRUE(Has(peStripped.names, ".text"));
    EXPECT_TRUE(DebugSections(peStripped).empty());

    const fs::path text = profile->Root() / "not-a-program";
    WriteFile(text, "launcher-bytes");
    EXPECT_EQ(ReadSectionNames(text).format, ExecutableFormat::Other);

    // A table that points past the end of the file is an error naming the file.
    const fs::path truncated = profile->Root() / "truncated";
    WriteFile(truncated, ReadFile(ZELVO_SETUP_PROGRAM).substr(0, 4096));
    try {
        ReadSectionNames(truncated);
        ADD_FAILURE() << "a truncated ELF file was read";
    } catch (const InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find(truncated.string()), std::string::npos) << e.what();
    }
}

TEST_F(LauncherArtefactTest, LauncherWithDebugSectionsIsRefusedUnlessAllowed) {
    for (const fs::path& launcher : {ElfWithDebug(), PeWithDebug()}) {
        SCOPED_TRACE(launcher.string());
        fs::remove_all(HostDir());
        try {
            PublishLauncher(launcher);
            ADD_FAILURE() << "a launcher with debug sections was published";
        } catch (const InvalidDataError& e) {
            EXPECT_NE(std::string(e.what()).find(launcher.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(".debug_info"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(HostDir() / "manifest.json"));
        EXPECT_EQ(FilesUnder(HostDir() / "launcher").size(), 0u);

        PublishLauncher(launcher, {"--allow-debug"});
        EXPECT_EQ(ZelvoHashing::ComputeSha256Async(NamedLauncher()), ZelvoHashing::ComputeSha256Async(launcher));
    }
}

TEST_F(LauncherArtefactTest, EachLauncherHasAnAddressOfItsOwn) {
    const fs::path first = profile->Root() / "first", second = profile->Root() / "second";
    WriteFile(first, "launcher one");
    WriteFile(second, "launcher two");
    PublishLauncher(first);
    const GlobalConfig one = Bootstrap();
    const fs::path firstFile = NamedLauncher();
    PublishLauncher(second);
    const GlobalConfig two = Bootstrap();

    const std::string hash = ZelvoHashing::ComputeSha256Async(second);
    EXPECT_EQ(two.Self->LatestHash, "sha256:" + hash);
    EXPECT_EQ(two.Self->Url, "{domain}/launcher/" + hash + "/ZelvoChat_Setup");
    EXPECT_NE(one.Self->Url, two.Self->Url);
    EXPECT_EQ(ReadFile(NamedLauncher()), "launcher two");
    EXPECT_EQ(ReadFile(firstFile), "launcher one");  // launchers that read the old document still find theirs
    EXPECT_EQ(ReadFile(HostDir() / "launcher/ZelvoChat_Setup"), "launcher two");  // the download link
}

TEST_F(LauncherArtefactTest, AuthenticodeSignatureIsMadeBeforeTheHashIsRecorded) {
    const auto cert = zelvo::testing::MakeCodeSigningCertificate(profile->Root() / "certs");
    PublishLauncher(PeStripped(), {"--authenticode-cert", cert.certFile.string(), "--authenticode-key", cert.keyFile.string()});

    const fs::path published = NamedLauncher();
    const auto verify = platform::RunAndWait({"osslsigncode", {"verify", "-CAfile", cert.caFile.string(), "-in", published.string()}, {}});
    EXPECT_EQ(verify.exitCode, 0) << verify.standardOutput << verify.standardError;
    const std::string hash = ZelvoHashing::ComputeSha256Async(published);
    EXPECT_EQ(Bootstrap().Self->LatestHash, "sha256:" + hash);
    EXPECT_NE(hash, ZelvoHashing::ComputeSha256Async(PeStripped()));
    EXPECT_EQ(ReadFile(HostDir() / "launcher/ZelvoChat_Setup"), ReadFile(published));

    // Refused before anything is written: a launcher that is no PE file, half a key pair, a
    // certificate whose key does not match, a time-stamping server that does not answer.
    const auto before = FilesUnder(HostDir());
    const auto other = zelvo::testing::MakeCodeSigningCertificate(profile->Root() / "other");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"launcher", "--launcher", ZELVO_PUBLISHED_LAUNCHER, "--authenticode-cert", cert.certFile.string(),
              "--authenticode-key", cert.keyFile.string()},
             {"launcher", "--launcher", PeStripped().string(), "--authenticode-cert", cert.certFile.string()},
             {"launcher", "--launcher", PeStripped().string(), "--authenticode-cert", cert.certFile.string(),
              "--authenticode-key", other.keyFile.string()},
             {"launcher", "--launcher", PeStripped().string(), "--authenticode-cert", cert.certFile.string(),
              "--authenticode-key", cert.keyFile.string(), "--timestamp-url", "http://127.0.0.1:1/"}}) {
        std::vector<std::string> full = args;
        full.insert(full.end(), {"--host-dir", HostDir().string()});
        std::ostringstream out;
        EXPECT_THROW(RunCli(full, out), ZelvoError) << args.back();
        EXPECT_EQ(FilesUnder(HostDir()), before) << args.back();
    }
}

}  // namespace
