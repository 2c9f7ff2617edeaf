/*
 * Gives a launcher test its surroundings and drives launchers through them from outside. SetUp
 * starts the desktop and the host and puts the program under test in the profile. The test then
 * lays out the host tree with Publish and WriteBootstrap, signs it last if it wants signatures,
 * and starts launchers whose environment points at that desktop and host. Results are read back
 * from exit codes, windows, log text and files under Root().
 */
#include "launcher_fixture.h"

#include <fstream>
#include <iostream>

#include "documents/document_signature.h"
#include "fixtures/signed_documents.h"

namespace zelvo::e2e {

using testing::ReadFile;
using testing::WriteFile;

void LauncherTest::SetUp() {
    ProfileTest::SetUp();
    // The client's pipe is visible machine-wide: only a namespace of our own keeps the tests apart.
    if (!EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    // GTEST_SKIP returns from SetUp, and TearDown still runs after it with these pointers null,
    // which reset() accepts. Processes started from here on inherit the new network namespace, so
    // their start must not move above the check.
    xvfb = std::make_unique<Xvfb>();
    watcher = std::make_unique<WindowWatcher>(xvfb->Display());
    setenv("DISPLAY", xvfb->Display().c_str(), 1);  // for xdotool
    testing::NginxOptions options;
    // "paced" lets a download be cut at a chosen size; "paced-whole" also ignores Range requests.
    options.serverConfig = "location /slow/ { limit_rate 384k; }\n"
                           "location /paced/ { limit_rate 32m; }\n"
                           "location /paced-whole/ { limit_rate 32m; max_ranges 0; }";
    host = std::make_unique<testing::NginxServer>(options);
    bootstrapHost = host->Host();
    fs::create_directories(SetupProgram().parent_path());
    fs::copy_file(builtProgram, SetupProgram());
    latestLauncherHash = Sha256OfFile(builtProgram);
    fs::create_directories(Work());
}

void LauncherTest::TearDown() {
    // A failed test (a launcher that timed out among them) shows where the launchers got to.
    if (HasFailure() && profile)
        std::cout << "launcher log:\n" << TailOf(LogText()) << "\nlauncher output:\n" << TailOf(RunOutput()) << "\n";
    // Launchers and clients go first, while the host and display they use still exist; the rest
    // goes in the reverse of the order in which SetUp made it.
    if (profile) KillProcessesUnder(profile->Root());
    host.reset();
    watcher.reset();
    xvfb.reset();
    ProfileTest::TearDown();
}

void LauncherTest::Publish(const std::string& version, const std::vector<PackageFiles>& packages,
                           const std::string& packagesPath) {
    testing::PublishRelease({host->Root(), Work(), packagesPath, "linux", version + "/zelvo-chat-stub"}, version, packages);
    manifestVersion = version;
}

void LauncherTest::PublishClient(const std::string& version) {
    Publish(version, {{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}}}});
}

void LauncherTest::WriteBootstrap(const std::string& packagesPath) {
    fs::create_directories(host->Root() / "launcher");
    fs::copy_file(builtProgram, host->Root() / "launcher/ZelvoChat_Setup", fs::copy_options::overwrite_existing);
    // In a nlohmann initializer list a brace around one string is an array of one, while a brace
    // of pairs is an object: endpoints becomes a list, self an object. Only the packages path is
    // filled in here: for "slow", baseUrl is {domain}/slow/{version}/{package}, braces included.
    const nlohmann::json bootstrap = {
        {"endpoints", {host->Host()}},
        {"limitedRegions", {"RU"}},
        {"baseUrl", "{domain}/" + packagesPath + "/{version}/{package}"},
        {"manifest", "releases/{channel}/manifest.json"},
        {"self", {{"latestHash", "sha256:" + latestLauncherHash}, {"url", "{domain}/launcher/ZelvoChat_Setup"}}}};
    WriteFile(host->Root() / "manifest.json", bootstrap.dump());
}

void LauncherTest::SignDocuments(const fs::path& key, std::uint64_t serial,
                                 std::optional<std::uint64_t> manifestExpiry) {
    const SecretKey secret = SecretKey::Parse(ReadFile(key));
    // The bootstrap document is signed for bootstrapHost, the name launchers are given, so a test
    // that changes that member does so before signing. Only the release manifest takes an expiry.
    testing::SignHostDocument(host->Root(), "manifest.json", secret,
                              {SignedDocument::Bootstrap, bootstrapHost, serial, std::nullopt});
    testing::SignHostDocument(host->Root(), "releases/live/manifest.json", secret,
                              {SignedDocument::ReleaseManifest, "live", serial, manifestExpiry});
}

std::unique_ptr<ChildProcess> LauncherTest::StartLauncher(const std::optional<fs::path>& program,
                                                          const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env = profile->Environment();
    const fs::path runtime = profile->Root() / "runtime";
    fs::create_directories(runtime);
    // The XDG base directory specification wants the runtime folder open to its owner alone, mode
    // 0700.
    fs::permissions(runtime, fs::perms::owner_all);
    env["PATH"] = "/usr/bin:/bin";
    env["LANG"] = "C.UTF-8";
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["DISPLAY"] = xvfb->Display();
    env["ZELVO_BOOTSTRAP_HOST"] = bootstrapHost;
    env["ZELVO_CA_FILE"] = host->CaFile().string();
    env["ZELVO_SKIP_PAUSES"] = "1";
    env["ZELVO_STUB_RECORD_HERE"] = "1";  // the client records its start in the root folder
    for (const auto& [k, v] : extraEnv) {
        if (v.empty()) env.erase(k);  // an empty value takes the variable away
        else env[k] = v;
    }
    std::vector<std::string> block;
    for (const auto& [k, v] : env) block.push_back(k + "=" + v);
    return std::make_unique<ChildProcess>(program.value_or(SetupProgram()), std::vector<std::string>{}, block,
                                          profile->WorkDir(), Work() / "launcher-output.txt");
}

int LauncherTest::RunLauncher(const std::optional<fs::path>& program) {
    auto launcher = StartLauncher(program);
    const auto code = launcher->Wait();
    if (!code) ADD_FAILURE() << "the launcher did not end in time";
    // An exit status on Linux lies in 0 to 255, so -1000 can't equal an expected code and the
    // caller's comparison fails too.
    return code ? *code : -1000;
}

void LauncherTest::ExpectLastStart(int exitCode, const std::string& installedVersion,
                                   const std::vector<std::string>& expected,
                                   const std::map<std::string, std::string>& extraEnv) {
    std::string said;
    auto launcher = StartLauncher(std::nullopt, extraEnv);
    if (exitCode == 0) {
        EXPECT_EQ(launcher->Wait(), 0) << RunOutput() << LogText();
        const auto record = WaitForClientRecord();
        ASSERT_FALSE(record.is_null()) << LogText();
        // The client that runs is the installed version's.
        const fs::path exe = "/proc/" + std::to_string(record["processId"].get<int>()) + "/exe";
        // The link can be read only while the process lives, so the client must not be stopped
        // before this check.
        EXPECT_EQ(fs::read_symlink(exe), Root() / installedVersion / "zelvo-chat-stub");
        said = LogText();
    } else {
        const auto box = WaitForCrashBox();
        ASSERT_TRUE(box) << RunOutput() << LogText();
        said = CrashBoxText(*box);
        DismissCrashBox(*box);
        EXPECT_EQ(launcher->Wait(), exitCode);
    }
    for (const auto& part : expected) EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    const fs::path record = Root() / "integrity.xef";
    // The record is JSON in spite of its extension. A missing file reads as "", which matches the
    // "" a caller passes when nothing may be installed.
    const std::string installed =
        fs::exists(record) ? nlohmann::json::parse(ReadFile(record))["version"].get<std::string>() : "";
    EXPECT_EQ(installed, installedVersion);
}

nlohmann::json LauncherTest::WaitForClientRecord() {
    const fs::path record = Root() / "zelvo-chat-stub.started.json";
    // The nullptr becomes a JSON null, which callers test with is_null(). A record left by an
    // earlier client would satisfy the wait at once, so StopClients removes it between starts.
    if (!WaitUntil([&] { return fs::exists(record); })) return nullptr;
    return nlohmann::json::parse(ReadFile(record));
}

fs::path LauncherTest::InstallWithOutdatedLauncher() {
    PublishClient("1.0.0");
    WriteBootstrap();
    // ASSERT macros can't be used in a function that returns a value, so a failure here only marks
    // the test; the caller checks HasFailure() before going on.
    EXPECT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_FALSE(WaitForClientRecord().is_null());
    StopClients();
    const fs::path installed = Root() / "ZelvoChat.exe";
    std::ofstream out(installed, std::ios::binary | std::ios::app);
    // Eight bytes after the end of the program change its hash, so it no longer matches
    // latestLauncherHash, yet an ELF file with trailing data still runs.
    out << "outdated";
    return installed;
}

void LauncherTest::StopClients() {
    // Killing comes before the removal, so that a client still starting can't write its record
    // afterwards.
    KillProcessesUnder(Root());
    std::error_code ec;
    fs::remove(Root() / "zelvo-chat-stub.started.json", ec);
}

std::optional<std::uint32_t> LauncherTest::WaitForInstallationWindow() {
    return watcher->WaitForWindow([&](std::uint32_t w) { return watcher->Size(w) == std::pair{500, 300}; });
}

std::optional<std::uint32_t> LauncherTest::WaitForCrashBox() {
    return watcher->WaitForWindow([&](std::uint32_t w) { return watcher->Title(w) == kCrashCaption; });
}

void LauncherTest::DismissCrashBox(std::uint32_t box) {
    // xdotool takes the name as a regular expression, so ^ and $ hold it to the whole caption. It
    // prints window ids in decimal, as std::to_string does.
    const std::string found =
        RunTool({"xdotool", "search", "--name", std::string("^") + kCrashCaption + "$"});
    EXPECT_NE(found.find(std::to_string(box)), std::string::npos) << "xdotool found: " << found;
    // There is no window manager: give the box the focus, then type into it (XTEST).
    RunTool({"xdotool", "windowfocus", std::to_string(box)});
    RunTool({"xdotool", "key", "Return"});
}

std::string LauncherTest::CrashBoxText(std::uint32_t box) {
    RunTool({"xdotool", "windowfocus", std::to_string(box)});
    RunTool({"xdotool", "key", "ctrl+c"});
    std::string text;
    // The key press reaches the box asynchronously: ask until the clipboard holds its text.
    WaitUntil([&] {
        try {
            text = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
        } catch (const std::exception&) {
            text.clear();
        }
        return text.find(kCrashCaption) != std::string::npos;
    });
    // After a timeout this is whatever was read last, perhaps nothing; no failure is raised here,
    // so the caller has to check the text.
    return text;
}

fs::path LauncherTest::Screenshot(std::uint32_t window, const std::string& name) {
    const fs::path folder = ZELVO_SCREENSHOT_DIR;
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    RunTool({"import", "-display", xvfb->Display(), "-window", std::to_string(window), file.string()});
    return file;
}

std::string LauncherTest::LogText() const { return testing::ReadFilesIn(Root() / ".logs"); }

std::string LauncherTest::RunOutput() const { return testing::ReadFileIfAny(Work() / "launcher-output.txt"); }

}  // namespace zelvo::e2e
