#pragma once
// The proxy the user's system settings name for one URL. Windows: the current user's Internet
// Settings through WinHTTP (a fixed proxy with its bypass list, an automatic configuration
// script, automatic detection), resolved per URL; a proxy chosen there is answered with the
// user's own log-on when it asks for authentication. POSIX: no explicit choice; the HTTP
// library reads the proxy environment variables itself.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::platform {

struct ProxyChoice {
    enum class Kind {
        Default,  // nothing configured here: the HTTP library's own rules (environment variables)
        Direct,   // the settings say to connect directly (bypass list, script answered DIRECT)
        Proxy,    // through `proxy`
    };
    Kind kind = Kind::Default;
    // "http://host:port", possibly with "user:password@" that the settings gave.
    std::string proxy;
    // The proxy may be answered with the user's log-on (Negotiate/NTLM through the system).
    bool logOnCredentials = false;

    bool operator==(const ProxyChoice&) const = default;
};

// Never throws: settings that cannot be read or resolved leave the choice at Default.
ProxyChoice SystemProxyFor(const std::string& url);

// Starts reading the settings in the background, and where they ask for automatic detection,
// the detection's answer for `firstUrl` (the first address the run fetches), so that both
// overlap the rest of the start. SystemProxyFor waits for the settings, but for a detection still
// running only until kDetectionWait after this call: past that the fixed settings apply, and the
// detection's answer serves the transfers that start after it came. Calling it again does nothing.
void StartSystemProxyLookup(const std::string& firstUrl);

// About what fetching the documents takes over a 50 ms link. The detection is asked of the
// system's auto-proxy service, which keeps its answer per network, so it is quick but for the
// first start on a network.
inline constexpr std::chrono::milliseconds kDetectionWait{300};

// Rules on given values, shared by the backends and tested everywhere.

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets or user information
    int port = 0;        // the scheme's default when none is written
};
std::optional<UrlParts> SplitUrl(std::string_view url);

// A server list as the Internet Settings write it: "host:port", "http=h:p;https=h2:p2",
// entries separated by ';' or white space, optionally with a scheme ("http://h:p"). The entry
// for `scheme` wins, then the first entry without one; "socks=" entries are not HTTP proxies.
// Returns "http://host:port" (an entry's own "scheme://" kept), or nothing.
std::optional<std::string> PickProxyServer(std::string_view serverList, std::string_view scheme);

// Whether `url` bypasses the proxy by a bypass list: entries separated by ';', ',' or white
// space, '*' matching any run of characters, letter case ignored, matched against the host and
// "host:port" (and with the scheme, "https://host"); "<local>" matches a host without a dot.
bool BypassesProxy(const UrlParts& url, std::string_view bypassList);

// The choice of a fixed configuration: the server list and bypass list of the settings.
ProxyChoice ChooseFixedProxy(std::string_view url, std::string_view serverList, std::string_view bypassList);

}  // namespace zelvo::platform
