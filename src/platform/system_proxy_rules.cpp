/*
 * Decides from given strings alone whether a URL goes through a fixed proxy. ChooseFixedProxy
 * splits the URL, tests its parts against the bypass list, and only then picks a server by the
 * URL's scheme. Both lists are cut by the same tokenizer, though with different separators.
 * Nothing here keeps state or reads system settings, so the result depends only on the arguments.
 */
#include <cctype>
#include <vector>

#include "common/text.h"
#include "platform/system_proxy.h"

namespace zelvo::platform {
namespace {

// The tokens are views into list, so its text must outlive them. Runs of separators yield no empty
// tokens: "a;; b" split at ';' and space gives "a" and "b".
std::vector<std::string_view> Tokens(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < list.size()) {
        const std::size_t end = list.find_first_of(separators, i);
        const std::string_view token = list.substr(i, end == std::string_view::npos ? list.size() - i : end - i);
        if (!token.empty()) out.push_back(token);
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return out;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// '*' matches any run of characters; letter case is ignored.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    // star is the position of the last '*' seen and mark the text position where its run currently
    // ends. Only the last '*' is ever retried, which is enough because an earlier one can keep its
    // shortest match.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Let the last '*' swallow one more character and retry the rest. For "*.corp" on
            // "x.y.corp", the '.' matches at index 1, 'c' fails on 'y', and the retries go on
            // until ".corp" matches from index 3.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so the match holds only if nothing but stars was left in the pattern.
    return p == pattern.size();
}

int DefaultPort(std::string_view scheme) { return scheme == "http" ? 80 : scheme == "https" ? 443 : 0; }

}  // namespace

std::optional<UrlParts> SplitUrl(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = text::ToLowerAscii(std::string(url.substr(0, schemeEnd)));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user information, so an '@' inside a password does not cut the host
    // short.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // An IPv6 host contains colons itself, so the port is looked for only after the bracket:
        // "[::1]:8443" gives "::1" and 8443.
        parts.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
    } else {
        const auto colon = authority.rfind(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (parts.host.empty()) return std::nullopt;
    // Stays 0 for a scheme other than http and https when the URL writes no port.
    parts.port = DefaultPort(parts.scheme);
    if (!portText.empty()) {
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9' || port > 65535) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        parts.port = port;
    }
    return parts;
}

std::optional<std::string> PickProxyServer(std::string_view serverList, std::string_view scheme) {
    std::optional<std::string_view> forScheme, plain;
    for (std::string_view entry : Tokens(serverList, "; \t\r\n")) {
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            // The first entry without '=' is only remembered, since a later one for the scheme
            // still beats it.
            if (!plain) plain = entry;
        } else if (!forScheme && text::EqualsIgnoreCase(entry.substr(0, eq), scheme) && eq + 1 < entry.size()) {
            forScheme = entry.substr(eq + 1);
        }
    }
    const auto chosen = forScheme ? forScheme : plain;
    if (!chosen) return std::nullopt;
    if (chosen->find("://") != std::string_view::npos) return std::string(*chosen);
    return "http://" + std::string(*chosen);
}

bool BypassesProxy(const UrlParts& url, std::string_view bypassList) {
    const std::string hostPort = url.host + ":" + std::to_string(url.port);
    const std::string withScheme = url.scheme + "://" + url.host;
    for (std::string_view entry : Tokens(bypassList, ";, \t\r\n")) {
        if (text::EqualsIgnoreCase(entry, "<local>")) {
            // An IPv6 address has no dot either, so the colon test keeps it from counting as a
            // local name.
            if (url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos) return true;
            continue;
        }
        if (WildcardMatch(entry, url.host) || WildcardMatch(entry, hostPort) || WildcardMatch(entry, withScheme))
            return true;
    }
    return false;
}

ProxyChoice ChooseFixedProxy(std::string_view url, std::string_view serverList, std::string_view bypassList) {
    const auto parts = SplitUrl(url);
    // A URL that cannot be split leaves the choice at Default, whereas a bypassed URL or a list
    // without a usable server means Direct.
    if (!parts) return {};
    if (BypassesProxy(*parts, bypassList)) return {ProxyChoice::Kind::Direct, {}, false};
    const auto server = PickProxyServer(serverList, parts->scheme);
    if (!server) return {ProxyChoice::Kind::Direct, {}, false};
    // Credentials written into the settings are used as written; otherwise the user's log-on.
    const bool hasCredentials = server->find('@') != std::string::npos;
    return {ProxyChoice::Kind::Proxy, *server, !hasCredentials};
}

}  // namespace zelvo::platform
