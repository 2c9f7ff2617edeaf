#include "platform/system_proxy.h"

#include <atomic>
#include <future>
#include <system_error>

#include "platform/win32_support.h"  // windows.h, which winhttp.h needs first
#include <winhttp.h>

namespace zelvo::platform {
namespace {

// The current user's Internet Settings, and the script they lead to: read once, since they
// do not change during one start.
struct UserSettings {
    bool autoDetect = false;
    std::wstring scriptUrl;  // configured, or found by the detection
    std::string servers;
    std::string bypass;
};

std::string TakeString(LPWSTR& s) {
    std::string out = s ? win32::Utf8(s) : std::string();
    if (s) GlobalFree(s);
    s = nullptr;
    return out;
}

// Detection looks for a script on the network (DHCP, then DNS names); finding none leaves
// the fixed settings to apply.
std::wstring DetectScriptUrl() {
    LPWSTR found = nullptr;
    if (!WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &found))
        return {};
    std::wstring url = found ? found : L"";
    if (found) GlobalFree(found);
    return url;
}

UserSettings ReadUserSettings() {
    UserSettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.scriptUrl = win32::Wide(TakeString(config.lpszAutoConfigUrl));
    settings.servers = TakeString(config.lpszProxy);
    settings.bypass = TakeString(config.lpszProxyBypass);
    // A configured script is used as it is; detection only stands in for a missing one.
    if (settings.autoDetect && settings.scriptUrl.empty()) settings.scriptUrl = DetectScriptUrl();
    return settings;
}

// The lookup runs once per process, on a thread of its own from the first call on (or, when no
// thread can be had, in the first caller that waits for it).
const std::shared_future<UserSettings>& SettingsLookup() {
    static const std::shared_future<UserSettings> lookup = [] {
        try {
            return std::async(std::launch::async, ReadUserSettings).share();
        } catch (const std::system_error&) {
            return std::async(std::launch::deferred, ReadUserSettings).share();
        }
    }();
    return lookup;
}

struct WinHttpSession {
    HINTERNET handle = nullptr;
    WinHttpSession() {
        handle = WinHttpOpen(L"ZelvoChat_Setup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    }
    ~WinHttpSession() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// The script's answer for `url`; nothing when it gives none (download or evaluation failed),
// and the fixed settings then apply.
std::optional<ProxyChoice> ResolveByScript(const std::string& url, const UserSettings& settings) {
    static WinHttpSession session;  // keeps the downloaded script between calls
    if (!session.handle) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.scriptUrl.c_str();
    // The script's own server may ask for the user's log-on.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.handle, win32::Wide(url).c_str(), &options, &info)) return std::nullopt;
    const std::string servers = TakeString(info.lpszProxy);
    const std::string bypass = TakeString(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || servers.empty())
        return ProxyChoice{ProxyChoice::Kind::Direct, {}, false};
    return ChooseFixedProxy(url, servers, bypass);
}

}  // namespace

void StartSystemProxyLookup() { SettingsLookup(); }

ProxyChoice SystemProxyFor(const std::string& url) {
    const UserSettings& settings = SettingsLookup().get();
    // A script that gave no answer once is not asked again for every URL of the run.
    static std::atomic<bool> scriptFailed = false;
    if (!settings.scriptUrl.empty() && !scriptFailed) {
        if (auto choice = ResolveByScript(url, settings)) return *choice;
        scriptFailed = true;
    }
    if (!settings.servers.empty()) return ChooseFixedProxy(url, settings.servers, settings.bypass);
    return {};
}

}  // namespace zelvo::platform
