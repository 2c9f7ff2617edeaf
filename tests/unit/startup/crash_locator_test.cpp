// PerformCrash ends the process, so each case runs it in a child and looks at what the child
// showed and how it ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/message_box.h"
#include "startup/windows_crash_locator.h"

namespace zelvo::startup {
namespace {

int reportFd = -1;

void Report(const std::string& s) {
    if (write(reportFd, s.data(), s.size()) < 0) _exit(4);
}

struct ChildOutcome {
    int exitCode = -1;
    std::string report;
};

// Runs PerformCrash("text") in a child whose box answers `boxResult`.
ChildOutcome CrashInChild(int boxResult) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportFd = fds[1];
        std::atexit([] { Report("|exit handlers ran"); });
        platform::SetMessageBoxPresenter([boxResult](const std::string& text, const std::string& caption,
                                                     std::uint32_t type) {
            Report(caption + "|" + std::to_string(type) + "|" + text);
            return boxResult;
        });
        WindowsCrashLocator::PerformCrash("zelvo::IoError: disk full\n ---> std::runtime_error: inner");
        _exit(3);  // never reached
    }
    close(fds[1]);
    ChildOutcome outcome;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        outcome.report.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(WindowsCrashLocator, ShowsTheErrorBoxThenExitsWithMinusOne) {
    // 1: the user pressed OK; 0: no box could be shown. The process ends the same way.
    for (int boxResult : {1, 0}) {
        auto outcome = CrashInChild(boxResult);
        EXPECT_EQ(outcome.exitCode, 255) << boxResult;
        EXPECT_EQ(outcome.report,
                  "Zelvo Installer Crashed|16|zelvo::IoError: disk full\n ---> std::runtime_error: inner"
                  "|exit handlers ran")
            << boxResult;
    }
}

}  // namespace
}  // namespace zelvo::startup
