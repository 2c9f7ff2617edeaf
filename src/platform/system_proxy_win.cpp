#include "platform/system_proxy.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/win32_support.h"  // windows.h, which winhttp.h needs first
#include <winhttp.h>

namespace zelvo::platform {
namespace {

// The current user's Internet Settings: read once, since they do not change during one start.
struct UserSettings {
    bool autoDetect = false;
    std::wstring scriptUrl;  // configured
    std::string servers;
    std::string bypass;
};

std::string TakeString(LPWSTR& s) {
    std::string out = s ? win32::Utf8(s) : std::string();
    if (s) GlobalFree(s);
    s = nullptr;
    return out;
}

UserSettings ReadUserSettings() {
    UserSettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.scriptUrl = win32::Wide(TakeString(config.lpszAutoConfigUrl));
    settings.servers = TakeString(config.lpszProxy);
    settings.bypass = TakeString(config.lpszProxyBypass);
    return settings;
}

// The answer of a configuration script for `url`: the configured one, else the one the
// automatic detection finds (DHCP, then DNS names). Both run through WinHTTP's auto-proxy,
// which from Windows 8 on hands them to the system's service: it keeps the script, and what
// the detection found or that it found none, per network, so a start on a known network does
// not search again. Nothing when there is no answer (no script found, download or evaluation
// failed): the fixed settings then apply.
std::optional<ProxyChoice> ResolveByScript(const std::string& url, const UserSettings& settings) {
    // Keeps a script downloaded in this process between calls; never closed, as a detection may
    // still use it while the process ends.
    static const HINTERNET session = WinHttpOpen(L"ZelvoChat_Setup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.scriptUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.scriptUrl.c_str();
    }
    // The script's own server may ask for the user's log-on.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, win32::Wide(url).c_str(), &options, &info)) return std::nullopt;
    const std::string servers = TakeString(info.lpszProxy);
    const std::string bypass = TakeString(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || servers.empty())
        return ProxyChoice{ProxyChoice::Kind::Direct, {}, false};
    return ChooseFixedProxy(url, servers, bypass);
}

// What one process looks up once: the settings, and the script's first answer where there is
// a script to ask (a configured one is asked at once; detection may take seconds on a network
// the service has not seen).
struct Lookup {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::shared_future<UserSettings> settings;
    std::string firstUrl;
    std::shared_future<std::optional<ProxyChoice>> firstAnswer;  // the script's, for firstUrl
};

// Runs `f` on a thread of its own that nobody joins: a detection still searching when the
// process ends must not hold its exit. Without a thread, `f` runs in the first caller that
// waits for it (a bounded wait then gives up on it).
template <class F>
auto InBackground(F f) -> std::shared_future<decltype(f())> {
    auto promise = std::make_shared<std::promise<decltype(f())>>();
    auto future = promise->get_future().share();
    try {
        std::thread([promise, f] {
            try {
                promise->set_value(f());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        }).detach();
        return future;
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, f).share();
    }
}

const Lookup& ProcessLookup(const std::string& firstUrl = "https://localhost/") {
    static const Lookup lookup = [&] {
        Lookup l;
        l.firstUrl = firstUrl;
        l.settings = InBackground(ReadUserSettings);
        l.firstAnswer = InBackground([settings = l.settings, firstUrl]() -> std::optional<ProxyChoice> {
            const UserSettings& s = settings.get();
            if (!s.autoDetect && s.scriptUrl.empty()) return std::nullopt;
            return ResolveByScript(firstUrl, s);
        });
        return l;
    }();
    return lookup;
}

// The script's answer for the first URL; a detection still running is waited for only until
// kDetectionWait after the lookup began (nothing then), a configured script as long as it takes.
const std::optional<ProxyChoice>* FirstAnswer(const Lookup& lookup, const UserSettings& settings) {
    if (settings.scriptUrl.empty() &&
        lookup.firstAnswer.wait_until(lookup.started + kDetectionWait) != std::future_status::ready)
        return nullptr;
    return &lookup.firstAnswer.get();
}

}  // namespace

void StartSystemProxyLookup(const std::string& firstUrl) { ProcessLookup(firstUrl); }

ProxyChoice SystemProxyFor(const std::string& url) {
    const Lookup& lookup = ProcessLookup();
    const UserSettings& settings = lookup.settings.get();
    // A script that gave no answer once is not asked again for every URL of the run.
    static std::atomic<bool> scriptFailed = false;
    const std::optional<ProxyChoice>* first = FirstAnswer(lookup, settings);
    if (first && *first && !scriptFailed) {
        if (url == lookup.firstUrl) return **first;
        if (auto choice = ResolveByScript(url, settings)) return *choice;
        scriptFailed = true;
    }
    if (!settings.servers.empty()) return ChooseFixedProxy(url, settings.servers, settings.bypass);
    return {};
}

}  // namespace zelvo::platform
