// bench_relay <listen port, 0: any> <upstream port> <round trip ms>: a TCP relay on 127.0.0.1 that gives loopback a
// wide-area link's latency (the kernel has no netem). Every byte is passed on half the round
// trip after it arrived, in each direction; a connection's first client bytes wait one round
// trip more, the TCP handshake that a connection to the relay skips. Prints the port it listens
// on, then relays until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender's end of stream
};

// One direction: the reader stamps what it reads with the time it is due at the other end,
// the writer passes it on then. Bytes keep their order and their spacing.
class Pipe {
public:
    Pipe(int from, int to, Clock::duration delay, Clock::time_point holdUntil)
        : from_(from), to_(to), delay_(delay), holdUntil_(holdUntil) {}

    void Read() {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = read(from_, buffer.data(), buffer.size());
            Push(std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
            if (n <= 0) return;
        }
    }

    void Write() {
        for (;;) {
            Chunk c = Pop();
            std::this_thread::sleep_until(c.due);
            if (c.bytes.empty()) {
                shutdown(to_, SHUT_WR);
                return;
            }
            for (std::size_t at = 0; at < c.bytes.size();) {
                const ssize_t n = send(to_, c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) {
                    shutdown(from_, SHUT_RD);  // the reader ends too
                    return;
                }
                at += static_cast<std::size_t>(n);
            }
        }
    }

private:
    void Push(std::string bytes) {
        const auto due = std::max(Clock::now(), holdUntil_) + delay_;
        std::lock_guard lock(mutex_);
        queue_.push_back({due, std::move(bytes)});
        ready_.notify_one();
    }
    Chunk Pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        Chunk c = std::move(queue_.front());
        queue_.pop_front();
        return c;
    }

    int from_, to_;
    Clock::duration delay_;
    Clock::time_point holdUntil_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
};

int ConnectUpstream(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

void Relay(int client, int upstreamPort, Clock::duration roundTrip) {
    const auto accepted = Clock::now();
    const int server = ConnectUpstream(upstreamPort);
    if (server < 0) {
        close(client);
        return;
    }
    for (int fd : {client, server}) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Pipe up(client, server, roundTrip / 2, accepted + roundTrip);
    Pipe down(server, client, roundTrip / 2, accepted);
    std::thread upReader([&] { up.Read(); }), downReader([&] { down.Read(); }), downWriter([&] { down.Write(); });
    up.Write();
    downWriter.join();
    upReader.join();
    downReader.join();
    close(client);
    close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_relay <listen port, 0: any> <upstream port> <round trip ms>\n");
        return 2;
    }
    const int upstreamPort = std::atoi(argv[2]);
    const auto roundTrip = std::chrono::milliseconds(std::atoi(argv[3]));
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const int one = 1;  // a relay of another round trip takes over the port of the one before
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("bench_relay: listen");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(Relay, client, upstreamPort, roundTrip).detach();
    }
}
