// platform_win_helper write <stderr bytes> <stdout bytes> <exit code>
//   writes that many 'e' to standard error first, then that many 'o' to standard output
// platform_win_helper exit <code>
//   registers an exit handler that prints "exit handler ran", then ends through ExitProcess
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process_exit.h"

namespace {
void SayGoodbye() {
    std::fputs("exit handler ran\n", stdout);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        std::fputs(std::string(std::strtoul(argv[2], nullptr, 10), 'e').c_str(), stderr);
        std::fflush(stderr);
        std::fputs(std::string(std::strtoul(argv[3], nullptr, 10), 'o').c_str(), stdout);
        std::fflush(stdout);
        return std::atoi(argv[4]);
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
        std::atexit(SayGoodbye);
        zelvo::platform::ExitProcess(std::atoi(argv[2]));
    }
    std::fputs("usage: platform_win_helper write <err> <out> <code> | exit <code>\n", stderr);
    return 2;
}
