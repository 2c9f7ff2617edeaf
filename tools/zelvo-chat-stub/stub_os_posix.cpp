/*
 * Gives the stub its POSIX stop request and pipe: stop signals stay blocked until sigwait takes
 * them, and the pipe is a listening abstract socket that PipeHolder owns. PrepareForStopRequest
 * must run before WaitForStopRequest and before a thread starts, because new threads inherit the
 * signal mask and an unblocked SIGTERM would end the process.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "stub_os.h"

namespace zelvo::stub {
namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

void PrepareForStopRequest() {
    // Blocked here and taken with sigwait later: no handler, no race with the main flow.
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
    const sigset_t set = StopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
}

PipeHolder::PipeHolder(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "zelvo-chat-stub: cannot create a socket: %s\n", std::strerror(errno));
        return;
    }
    // Abstract namespace: a leading NUL byte, then the name; no file is created.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path goes to the leading NUL; a name too long for the rest is cut.
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    // In an abstract name trailing zeros count, so the size stops at the last byte used:
    // "zelvo-pipe" takes 1 + 10 bytes after the family.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0) {
        std::fprintf(stderr, "zelvo-chat-stub: pipe '%s' not held (%s); running on\n", name.c_str(), std::strerror(errno));
        ::close(fd);
        return;
    }
    handle_ = fd;
}

PipeHolder::~PipeHolder() {
    if (Held()) ::close(static_cast<int>(handle_));
}

}  // namespace zelvo::stub
