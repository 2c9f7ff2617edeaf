#include "wine_launcher_fixture.h"

#include <cstdlib>

namespace zelvo::e2e {

using testing::ReadFile;
using testing::WriteFile;

namespace {

std::string Sha256Of(const fs::path& file) { return RunTool({"sha256sum", file.string()}).substr(0, 64); }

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
    ProfileTest::SetUp();
    const char* winePrefix = std::getenv("WINEPREFIX");
    if (!winePrefix || !fs::exists(fs::path(winePrefix) / "system.reg") || !fs::exists(ZELVO_WIN_SETUP_PROGRAM))
        GTEST_SKIP() << "needs a Wine prefix (WINEPREFIX) and the Windows build: run scripts/test-windows";
    prefix = winePrefix;
    user = PrefixUser(prefix);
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
    StopWine();
    fs::remove_all(Root());
    try {
        RunTool({wine.string(), "reg", "delete", kUninstallKey, "/f"});
    } catch (const std::exception&) {
        // no entry yet
    }
    fs::create_directories(SetupProgram().parent_path());
    fs::copy_file(ZELVO_WIN_SETUP_PROGRAM, SetupProgram());
    fs::create_directories(Work());
}

void WineLauncherTest::TearDown() {
    if (!prefix.empty()) StopWine();
    host.reset();
    watcher.reset();
    xvfb.reset();
    ProfileTest::TearDown();
}

void WineLauncherTest::StopWine() {
    std::system(("WINEPREFIX='" + prefix.string() + "' wineserver -k >/dev/null 2>&1; WINEPREFIX='" + prefix.string() +
                 "' wineserver -w >/dev/null 2>&1")
                    .c_str());
}

void WineLauncherTest::Publish(const std::string& version, const std::vector<WinPackage>& packages,
                               const std::string& packagesPath) {
    nlohmann::json pkgs = nlohmann::json::array();
    for (const auto& package : packages) {
        const fs::path stage = Work() / ("stage-" + version + "-" + package.name);
        fs::create_directories(stage);
        const fs::path archive = host->Root() / packagesPath / version / package.name;
        fs::create_directories(archive.parent_path());
        std::vector<std::string> command{"7zz", "a", "-bd", "-y"};
        command.insert(command.end(), package.switches.begin(), package.switches.end());
        command.push_back(archive.string());
        for (const auto& [entry, source] : package.files) {
            fs::create_directories((stage / fs::u8path(entry)).parent_path());
            fs::copy_file(source, stage / fs::u8path(entry), fs::copy_options::overwrite_existing);
            command.push_back(entry);
        }
        RunTool(command, stage);
        pkgs.push_back({{"name", package.name}, {"hash", Sha256Of(archive)}});
    }
    const nlohmann::json manifest = {
        {"version", version},
        {"pkgs", pkgs},
        {"postInstallHooks", nlohmann::json::array()},
        {"execTarget",
         {{"windows", {{"bin", version + "/zelvo-chat-stub.exe"}, {"args", {"--from-launcher", "two words"}}}},
          {"linux", nullptr},
          {"macos", nullptr}}}};
    WriteFile(host->Root() / "releases/live/manifest.json", manifest.dump());
}

void WineLauncherTest::PublishClient(const std::string& version, const std::string& packagesPath) {
    Publish(version, {{"core.7z", {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB}}}}, packagesPath);
}

void WineLauncherTest::WriteBootstrap(const std::string& packagesPath) {
    fs::create_directories(host->Root() / "launcher");
    fs::copy_file(ZELVO_WIN_SETUP_PROGRAM, host->Root() / "launcher/ZelvoChat_Setup", fs::copy_options::overwrite_existing);
    const nlohmann::json bootstrap = {
        {"endpoints", {bootstrapHost}},
        {"limitedRegions", {"RU"}},
        {"baseUrl", "{domain}/" + packagesPath + "/{version}/{package}"},
        {"manifest", "releases/{channel}/manifest.json"},
        {"self", {{"latestHash", "sha256:" + Sha256Of(ZELVO_WIN_SETUP_PROGRAM)}, {"url", "{domain}/launcher/ZelvoChat_Setup"}}}};
    WriteFile(host->Root() / "manifest.json", bootstrap.dump());
}

std::map<std::string, std::string> WineLauncherTest::WineEnvironment() const {
    std::map<std::string, std::string> env;
    for (const char* name : {"HOME", "USER", "PATH"})
        if (const char* value = std::getenv(name)) env[name] = value;
    env["WINEPREFIX"] = prefix.string();
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env["LANG"] = "C.UTF-8";
    env["DISPLAY"] = xvfb->Display();
    env["ZELVO_BOOTSTRAP_HOST"] = bootstrapHost;
    env["ZELVO_CA_FILE"] = WindowsPath(caFile);
    env["ZELVO_SKIP_PAUSES"] = "1";
    env["ZELVO_STUB_RECORD_HERE"] = "1";  // the client records its start in the root folder
    return env;
}

std::unique_ptr<ChildProcess> WineLauncherTest::StartLauncher(const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env = WineEnvironment();
    for (const auto& [k, v] : extraEnv) {
        if (v.empty()) env.erase(k);
        else env[k] = v;
    }
    std::vector<std::string> block;
    for (const auto& [k, v] : env) block.push_back(k + "=" + v);
    return std::make_unique<ChildProcess>(wine, std::vector<std::string>{SetupProgram().string()}, block,
                                          profile->WorkDir(), Work() / "launcher-output.txt");
}

int WineLauncherTest::RunLauncher(const std::map<std::string, std::string>& env) {
    auto launcher = StartLauncher(env);
    const auto code = launcher->Wait(120s);
    return code ? *code : -1000;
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

std::string WineLauncherTest::UninstallEntry() {
    // The wineserver writes the registry out when it ends: the section of the key in user.reg.
    StopWine();
    const std::string reg = ReadFile(prefix / "user.reg");
    const std::string header = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ZelvoChat]";
    const auto at = reg.find(header);
    if (at == std::string::npos) return {};
    const auto end = reg.find("\n[", at + header.size());
    return reg.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string WineLauncherTest::LogText() const { return testing::ReadFilesIn(Root() / ".logs"); }

std::string WineLauncherTest::RunOutput() const { return testing::ReadFileIfAny(Work() / "launcher-output.txt"); }

}  // namespace zelvo::e2e
