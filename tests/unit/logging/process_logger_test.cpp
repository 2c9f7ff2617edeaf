// The process logger as a whole: folder creation, both sinks, and what reaches standard output
// when it is redirected and when it is a terminal. The console cases run in a child process so
// the test runner's own standard output is left alone.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "common/log_setup.h"
#include "fixtures/temp_profile.h"

namespace zelvo::logging {
namespace {
namespace fs = std::filesystem;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

// What the child logs: levels below debug are dropped, named values inserted without quotes,
// a failure's text goes under its line.
void LogSampleEvents(spdlog::logger& log) {
    log.trace("hidden");
    log.debug("removed old zelvo installation, version: {version}", fmt::arg("version", "1.2.3"));
    try {
        throw IoError("disk full");
    } catch (...) {
        log.error(WithFailure("failed update", std::current_exception()));
    }
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessLoggerTest : public zelvo::testing::ProfileTest {
protected:
    fs::path Folder() const { return profile->Root() / "roaming" / ".zelvo-chat" / ".logs"; }
};

TEST_F(ProcessLoggerTest, RedirectedOutputIsPlainTextOnStandardOutputOnly) {
    const fs::path out = profile->Root() / "stdout.txt", err = profile->Root() / "stderr.txt";
    fflush(nullptr);  // the child flushes standard output; it must not repeat our buffered text
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        try {
            LogSampleEvents(*BuildProcessLogger(Folder()));
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    ASSERT_EQ(WaitExit(pid), 0);

    const std::string console = ReadFile(out);
    EXPECT_TRUE(std::regex_search(console, std::regex(R"(^\[\d\d:\d\d:\d\d DBG\] removed old zelvo installation, version: 1\.2\.3\r\n)"
                                                      R"(\[\d\d:\d\d:\d\d ERR\] failed update\r\nzelvo::IoError: disk full\r\n)")))
        << console;
    EXPECT_EQ(console.find("hidden"), std::string::npos);
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    EXPECT_EQ(ReadFile(err), "");

    // The file got the same events in its own template, in a file named after the local day.
    std::vector<fs::path> files;
    for (auto& entry : fs::directory_iterator(Folder())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(zelvo\.installer\d{8}\.log)")));
    const std::string file = ReadFile(files[0]);
    EXPECT_TRUE(std::regex_search(file, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d \[DBG\] removed old zelvo installation, version: 1\.2\.3\r\n)")))
        << file;
    EXPECT_NE(file.find(" [ERR] failed update\r\nzelvo::IoError: disk full\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("hidden"), std::string::npos);
}

TEST_F(ProcessLoggerTest, ATerminalGetsColour) {
    int master = -1;
    fflush(nullptr);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            BuildProcessLogger(Folder())->info("coloured");
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the child has closed its side
    }
    close(master);
    ASSERT_EQ(WaitExit(pid), 0);
    EXPECT_NE(seen.find("\x1b["), std::string::npos) << seen;
    EXPECT_NE(seen.find("coloured"), std::string::npos) << seen;
}

TEST_F(ProcessLoggerTest, CreatesTheFolderWithItsParents) {
    auto log = BuildProcessLogger(Folder());
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_EQ(log->level(), spdlog::level::debug);
    EXPECT_EQ(log->sinks().size(), 2u);
}

TEST_F(ProcessLoggerTest, ThrowsWhenTheFolderCannotBeCreated) {
    // A regular file in the path: creation fails even for root, who ignores permissions.
    WriteFile(profile->Root() / "roaming", "not a folder");
    EXPECT_THROW(BuildProcessLogger(Folder()), IoError);
}

}  // namespace
}  // namespace zelvo::logging
