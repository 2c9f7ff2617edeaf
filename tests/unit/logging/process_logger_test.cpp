// The process logger as a whole: folder creation, both sinks, and what reaches standard output
// when it is redirected and when it is a terminal. The console cases run in a child process so
// the test runner's own standard output is left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "common/log_setup.h"
#include "common/rolling_file_sink.h"
#include "fixtures/temp_profile.h"

#include <fmt/chrono.h>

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

// A log folder that cannot take the log never ends the start: the file moves to the fallback
// folder (the event that failed included, after the run's first line), or without one to the
// console alone, and Failure names the folder, the system's reason and where the log went.
TEST_F(ProcessLoggerTest, ALogFolderThatCannotTakeTheLogMovesItToTheFallbackFolder) {
    const fs::path fallback = profile->Root() / "fallback";
    const std::string today = LogFileName{fmt::format("{:%Y%m%d}", fmt::localtime(std::time(nullptr))), 0}.Render(kBaseName);
    struct Case {
        const char* name;
        std::function<void()> spoil;  // makes Folder() unusable
        bool fallbackWorks;
        std::string reason;
    } cases[] = {
        // A regular file in the path: creation fails even for root, who ignores permissions.
        {"folder cannot be created", [&] { WriteFile(profile->Root() / "roaming", "not a folder"); }, true,
         "cannot create log folder " + Folder().string() + ": Not a directory"},
        // Every write of the day's file fails as on a full disk.
        {"writes fail", [&] { fs::create_directories(Folder()); fs::create_symlink("/dev/full", Folder() / today); }, true,
         "cannot write log file " + (Folder() / today).string() + ": No space left on device"},
        {"fallback fails too", [&] { WriteFile(profile->Root() / "roaming", "not a folder"); }, false,
         "cannot create log folder " + Folder().string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile->Root() / "roaming");
        fs::remove_all(fallback);
        c.spoil();
        std::shared_ptr<spdlog::logger> log;
        ASSERT_NO_THROW(log = BuildProcessLogger(Folder(), [&]() -> fs::path {
            if (!c.fallbackWorks) throw IoError("cannot create " + fallback.string() + ": refused");
            return fallback;
        }));
        log->info("first line");
        log->info("second line");
        const std::string failure = LogFileFailure(*log);
        EXPECT_EQ(failure.rfind(c.reason, 0), 0u) << failure;
        if (!c.fallbackWorks) {
            EXPECT_THAT(failure, ::testing::EndsWith("the log continues on the console only, the temporary folder failed "
                                                     "too: cannot create " + fallback.string() + ": refused"));
            continue;
        }
        EXPECT_THAT(failure, ::testing::EndsWith("; the log continues in " + (fallback / today).string()));
        const std::string moved = ReadFile(fallback / today);
        const auto first = moved.find(" [INF] first line\r\n");
        const auto note = moved.find(" [WRN] " + failure + "\r\n");
        const auto second = moved.find(" [INF] second line\r\n");
        EXPECT_TRUE(first < note && note < second && second != std::string::npos) << moved;
    }
}

}  // namespace
}  // namespace zelvo::logging
