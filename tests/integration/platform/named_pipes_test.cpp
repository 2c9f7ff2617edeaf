/*
 * Checks the pipe listing against sockets that really exist: the one the chat stub opens, and two
 * that BoundSocket binds under an abstract name and under a path. The stub's name is polled for,
 * since its coming and going depends on another process; the test's own sockets are listening
 * before the list is taken.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "chat_stub_process.h"
#include "fixtures/temp_profile.h"
#include "platform/named_pipes.h"

namespace zelvo::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

bool Listed(const std::string& name) {
    const auto pipes = platform::ListNamedPipes();
    return std::find(pipes.begin(), pipes.end(), name) != pipes.end();
}

// A listening Unix socket: abstract when `name` starts with a NUL byte, else a path.
class BoundSocket {
public:
    // The address length covers just the bytes of the name. In an abstract name trailing NULs
    // count as part of it, so passing the size of the whole structure would bind a different,
    // padded name.
    explicit BoundSocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0;
    }
    ~BoundSocket() { ::close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

using NamedPipesTest = ProfileTest;

TEST_F(NamedPipesTest, ListsThePipeOfTheRunningChatStubUntilItStops) {
    {
        // The inner scope kills the stub before the check that its name is gone.
        RunningStub stub({}, profile->WorkDir());
        EXPECT_TRUE(WaitUntil([] { return Listed("zelvo-pipe"); }));
    }
    // Elsewhere another test's client may hold the name.
    if (EnterOwnNetworkNamespace()) {
        EXPECT_TRUE(WaitUntil([] { return !Listed("zelvo-pipe"); }));
    }
}

TEST_F(NamedPipesTest, ListsNamesAsTheyAreWithoutChangingTheirCase) {
    // The process id keeps test programs running side by side from binding the same abstract name.
    const std::string abstractName = "Zelvo-Pipe-" + std::to_string(::getpid());
    const std::string pathName = (profile->Temp() / "Zelvo Pipe.sock").string();
    BoundSocket abstractSocket(std::string(1, '\0') + abstractName);
    BoundSocket pathSocket(pathName);
    ASSERT_TRUE(abstractSocket.Bound() && pathSocket.Bound());

    const auto pipes = platform::ListNamedPipes();
    EXPECT_THAT(pipes, Contains(abstractName));
    EXPECT_THAT(pipes, Contains(pathName));
    // The client's search is case-sensitive: this pipe must not look like the client's.
    EXPECT_THAT(pipes, Not(Contains(HasSubstr("zelvo-pipe-" + std::to_string(::getpid())))));
}

}  // namespace
}  // namespace zelvo::testing
