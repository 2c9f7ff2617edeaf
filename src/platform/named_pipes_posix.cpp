#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "platform/named_pipes.h"

namespace zelvo::platform {

std::vector<std::string> ListNamedPipes() {
    // A /proc file reports no size: read it as a stream to its end.
    std::ifstream in("/proc/net/unix");
    if (!in) throw PlatformError("cannot list the open Unix sockets: /proc/net/unix is not readable");
    std::stringstream content;
    content << in.rdbuf();
    return ParseProcNetUnix(content.str());
}

}  // namespace zelvo::platform
