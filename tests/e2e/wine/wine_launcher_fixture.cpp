#include "wine_launcher_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>

namespace zelvo::e2e {

using testing::ReadFile;
using testing::WriteFile;

namespace {

// The prefix's one user folder (Wine names it after the Linux user).
std::string PrefixUser(const fs::path& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(prefix / "drive_c/users", ec))
        if (entry.path().filename() != "Public") return entry.path().filename().string();
    return {};
}

}  // namespace

std::string WineLauncherTest::WindowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

void WineLauncherTest::SetUp() {
    // The profile points TMPDIR at its own folder; the wineserver's socket is found through
    // TMPDIR, and the prefix's server (that of scripts/test-windows and of the other tests) is
    // the one under the run's TMPDIR.
    if (const char* tmp = std::getenv("TMPDIR")) wineTemp = tmp;
    ProfileTest::SetUp();
    const char* winePrefix = std::getenv("WINEPREFIX");
    if (!winePrefix || !fs::exists(ZELVO_WIN_SETUP_PROGRAM))
        GTEST_SKIP() << "needs a Wine prefix (WINEPREFIX) and the Windows build: run scripts/test-windows";
    prefix = winePrefix;
    // A prefix that was asked for must be usable: a skip here would pass the whole suite unseen.
    // Its user folder exists as soon as the first Wine process has made the prefix; the
    // registry files may be written to disk only later, when the server saves them.
    user = PrefixUser(prefix);
    ASSERT_FALSE(user.empty()) << "the Wine prefix " << prefix << " has no user folder: run scripts/test-windows";
    appData = prefix / "drive_c/users" / user / "AppData/Roaming";

    xvfb = std::make_unique<Xvfb>();
    watcher = std::make_unique<WindowWatcher>(xvfb->Display());
    setenv("DISPLAY", xvfb->Display().c_str(), 1);  // for xdotool and import
    testing::NginxOptions options;
    options.serverConfig = "location /slow/ { limit_rate 512k; }";
    host = std::make_unique<testing::NginxServer>(options);
    // Schannel checks names only: the certificate's DNS name, never the IP address.
    bootstrapHost = "localhost:" + std::to_string(host->Port());
    caFile = host->CaFile();

    // The prefix is shared by the run's tests (one at a time): each starts from no installation.
    fs::create_directories(Work());
    StopWine();
    RestoreSystemPowerShell();
    fs::remove_all(Root());
    RunWine({wine.string(), "reg", "delete", kUninstallKey, "/f"});  // fails when there is none
    fs::create_directories(SetupProgram().parent_path());
    fs::copy_file(ZELVO_WIN_SETUP_PROGRAM, SetupProgram());
}

void WineLauncherTest::TearDown() {
    // A failed test (a launcher that timed out among them) shows the launcher's log and where
    // every process of the prefix waits, before the prefix is stopped.
    if (HasFailure() && profile)
        std::cout << "launcher log:\n" << TailOf(LogText()) << "\nlauncher output:\n" << TailOf(RunOutput())
                  << "\nprocesses of the prefix:\n" << ProcessesWithEnvironment("WINEPREFIX=" + prefix.string()) << "\n";
    if (!prefix.empty()) {
        StopWine();
        RestoreSystemPowerShell();
    }
    host.reset();
    watcher.reset();
    xvfb.reset();
    ProfileTest::TearDown();
}

void WineLauncherTest::ReplaceSystemPowerShell(const fs::path& standIn) {
    if (!fs::exists(SavedPowerShell())) fs::copy_file(SystemPowerShell(), SavedPowerShell());
    // Wine 8 runs the file that stands there, with no load-order override: the tests that use
    // a stand-in see its record of each run.
    fs::copy_file(standIn, SystemPowerShell(), fs::copy_options::overwrite_existing);
}

void WineLauncherTest::RestoreSystemPowerShell() {
    if (!fs::exists(SavedPowerShell())) return;
    fs::rename(SavedPowerShell(), SystemPowerShell());
    fs::remove(fs::path(SystemPowerShell()).concat(".ran"));  // what a stand-in recorded of its runs
}

void WineLauncherTest::ExpectOnlyShortcutErrors(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("[ERR]") != std::string::npos)
            EXPECT_THAT(line, ::testing::HasSubstr("Failed to create shortcut: PowerShell ended without making"));
}

void WineLauncherTest::StopWine() {
    RunWine({"/usr/bin/wineserver", "-k"});  // fails when no server runs
    RunWine({"/usr/bin/wineserver", "-w"});
}

std::optional<std::string> WineLauncherTest::RunWine(const std::vector<std::string>& command,
                                                     const std::map<std::string, std::string>& env) {
    const auto [code, output] = RunWineFor(command, 60s, env);
    if (code != 0) return std::nullopt;
    return output;
}

std::pair<std::optional<int>, std::string> WineLauncherTest::RunWineFor(const std::vector<std::string>& command,
                                                                        std::chrono::milliseconds limit,
                                                                        const std::map<std::string, std::string>& env) {
    const fs::path output = Work() / "wine-tool-output.txt";
    fs::remove(output);
    std::optional<int> code;
    {
        ChildProcess tool(command.front(), {command.begin() + 1, command.end()}, EnvironmentBlock(env), Work(), output);
        code = tool.Wait(limit);
    }  // a tool that did not end is killed here, before its output is read
    return {code, testing::ReadFileIfAny(output)};
}

std::string WineLauncherTest::WhereWineWaits() {
    std::string report = "Linux threads of the prefix's processes:\n" + ProcessesWithEnvironment("WINEPREFIX=" + prefix.string());
    // The Windows side: the process tree, then every thread's stack. A stack that ends in
    // ZelvoChat_Setup's own frames is ours to mend; one waiting only in Wine's DLLs, its services
    // or a wineserver that does not answer is Wine's.
    for (const char* command : {"info process", "backtrace all"}) {
        const auto [code, output] = RunWineFor({wine.string(), "winedbg", "--command", command}, 90s);
        report += std::string("\nwinedbg --command \"") + command + "\"" +
                  (code ? " (exit code " + std::to_string(*code) + ")" : " (did not end within 90 s: the wineserver does not answer)") +
                  ":\n" + TailOf(output, 65536);
    }
    return report;
}

void WineLauncherTest::Publish(const std::string& version, const std::vector<WinPackage>& packages,
                               const std::string& packagesPath) {
    testing::PublishRelease({host->Root(), Work(), packagesPath, "windows", version + "/zelvo-chat-stub.exe"}, version,
                            packages);
}

void WineLauncherTest::PublishClient(const std::string& version, const std::string& packagesPath) {
    Publish(version, {{"core.7z", {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB}}}}, packagesPath);
}

void WineLauncherTest::WriteBootstrap(const std::string& packagesPath, const std::string& packagesHost) {
    fs::create_directories(host->Root() / "launcher");
    fs::copy_file(publishedLauncher, host->Root() / "launcher/ZelvoChat_Setup", fs::copy_options::overwrite_existing);
    const nlohmann::json bootstrap = {
        {"endpoints", {bootstrapHost}},
        {"limitedRegions", {"RU"}},
        {"baseUrl", packagesHost + "/" + packagesPath + "/{version}/{package}"},
        {"manifest", "releases/{channel}/manifest.json"},
        {"self", {{"latestHash", "sha256:" + testing::Sha256OfFile(publishedLauncher)}, {"url", "{domain}/launcher/ZelvoChat_Setup"}}}};
    WriteFile(host->Root() / "manifest.json", bootstrap.dump());
}

std::vector<std::string> WineLauncherTest::EnvironmentBlock(const std::map<std::string, std::string>& extraEnv) const {
    std::map<std::string, std::string> env;
    for (const char* name : {"HOME", "USER", "PATH"})
        if (const char* value = std::getenv(name)) env[name] = value;
    if (wineTemp) env["TMPDIR"] = *wineTemp;
    env["WINEPREFIX"] = prefix.string();
    // ZELVO_E2E_WINEDEBUG=+file (for one) traces what the Windows program does into RunOutput().
    const char* debug = std::getenv("ZELVO_E2E_WINEDEBUG");
    env["WINEDEBUG"] = debug ? debug : "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env["LANG"] = "C.UTF-8";
    env["DISPLAY"] = xvfb->Display();
    env["ZELVO_BOOTSTRAP_HOST"] = bootstrapHost;
    env["ZELVO_CA_FILE"] = WindowsPath(caFile);
    env["ZELVO_SKIP_PAUSES"] = "1";
    env["ZELVO_STUB_RECORD_HERE"] = "1";  // the client records its start in the root folder
    for (const auto& [k, v] : extraEnv) {
        if (v.empty()) env.erase(k);
        else env[k] = v;
    }
    std::vector<std::string> block;
    for (const auto& [k, v] : env) block.push_back(k + "=" + v);
    return block;
}

std::unique_ptr<ChildProcess> WineLauncherTest::StartLauncher(const std::map<std::string, std::string>& extraEnv) {
    return StartProgram(SetupProgram().string(), extraEnv);
}

std::unique_ptr<ChildProcess> WineLauncherTest::StartProgram(const std::string& program,
                                                            const std::map<std::string, std::string>& extraEnv) {
    startedAtOutput_ = RunOutput().size();
    return std::make_unique<ChildProcess>(wine, std::vector<std::string>{program}, EnvironmentBlock(extraEnv),
                                          profile->WorkDir(), Work() / "launcher-output.txt");
}

std::unique_ptr<ChildProcess> WineLauncherTest::StartHelper(const fs::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           const fs::path& output) {
    std::vector<std::string> command{WindowsPath(program)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(wine, command, EnvironmentBlock(), profile->WorkDir(), output);
}

int WineLauncherTest::RunLauncher(const std::map<std::string, std::string>& env) {
    auto launcher = StartLauncher(env);
    const auto code = WaitForLauncher(*launcher, 120s);
    // Where it waits is read before the launcher is killed (at the end of this function).
    if (!code)
        ADD_FAILURE() << "the launcher did not end in time\n" << WhereWineWaits();
    return code ? *code : -1000;
}

std::optional<int> WineLauncherTest::WaitForLauncher(ChildProcess& launcher, std::chrono::milliseconds limit) {
    const auto code = launcher.Wait(limit);
    if (code != 128 + SIGKILL) return code;
    // Killed: by Wine's server on the way out when the program logged its exit code last.
    static const std::regex exitLine(R"(exiting with code (-?[0-9]+))");
    const std::string output = RunOutput().substr(std::min(startedAtOutput_, RunOutput().size()));
    std::smatch ended;
    if (!std::regex_search(output, ended, exitLine)) {
        std::cout << "the launcher was killed (SIGKILL) before its end: its output has no exit line\n";
        return code;
    }
    std::cout << "note: Wine's server killed the wine64 process (SIGKILL) after the launcher had ended with exit code "
              << ended[1] << ": it does so when a process's Unix side has not exited within a second of its last "
                 "thread's end (under load); the launcher's own exit code is taken\n";
    return std::stoi(ended[1]);
}

nlohmann::json WineLauncherTest::WaitForClientRecord() {
    const fs::path record = Root() / "zelvo-chat-stub.started.json";
    if (!WaitUntil([&] { return fs::exists(record); })) return nullptr;
    return nlohmann::json::parse(ReadFile(record));
}

// Without a window manager Wine draws the frame itself: the X window is the whole window,
// a little larger than its 500 x 300 client area.
std::optional<std::uint32_t> WineLauncherTest::WaitForInstallationWindow() {
    return watcher->WaitForWindow([&](std::uint32_t w) {
        const auto [width, height] = watcher->Size(w);
        return width >= 500 && width < 540 && height >= 300 && height < 360;
    }, 60s);
}

std::optional<std::uint32_t> WineLauncherTest::WaitForCrashBox() {
    return watcher->WaitForWindow([&](std::uint32_t w) { return watcher->Title(w) == kCrashCaption; }, 60s);
}

void WineLauncherTest::DismissCrashBox(std::uint32_t box) {
    const std::string found = RunTool({"xdotool", "search", "--name", std::string("^") + kCrashCaption + "$"});
    EXPECT_NE(found.find(std::to_string(box)), std::string::npos) << "xdotool found: " << found;
    RunTool({"xdotool", "windowfocus", std::to_string(box)});
    RunTool({"xdotool", "key", "Return"});
}

fs::path WineLauncherTest::Screenshot(std::uint32_t window, const std::string& name) {
    const fs::path folder = ZELVO_SCREENSHOT_DIR;
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    RunTool({"import", "-display", xvfb->Display(), "-window", std::to_string(window), file.string()});
    return file;
}

std::map<std::string, std::string> WineLauncherTest::UninstallEntry() {
    // Lines of "    <name>    <type>    <data>" under the key's name.
    std::map<std::string, std::string> values;
    const auto listing = RunWine({wine.string(), "reg", "query", kUninstallKey});
    std::istringstream lines(listing.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with("    ")) continue;
        const auto nameEnd = line.find("    ", 4);
        const auto typeEnd = nameEnd == std::string::npos ? nameEnd : line.find("    ", nameEnd + 4);
        if (typeEnd == std::string::npos) continue;
        values[line.substr(4, nameEnd - 4)] = line.substr(typeEnd + 4);
    }
    return values;
}

std::string WineLauncherTest::LogText() const { return testing::ReadFilesIn(Root() / ".logs"); }

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
}

std::string WineLauncherTest::RunOutput() const { return testing::ReadFileIfAny(Work() / "launcher-output.txt"); }

}  // namespace zelvo::e2e
