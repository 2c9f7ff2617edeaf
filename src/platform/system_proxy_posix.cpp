#include "platform/system_proxy.h"

namespace zelvo::platform {

// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself, credentials included.
ProxyChoice SystemProxyFor(const std::string&) { return {}; }

void StartSystemProxyLookup(const std::string&) {}

}  // namespace zelvo::platform
