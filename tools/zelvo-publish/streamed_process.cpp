/*
 * Starts a program with its output on a pipe, reads until the pipe ends, and only then collects
 * the exit status. What is read feeds both a bounded tail for error messages and a buffer handed
 * to the callback piece by piece. The callback runs inside the read loop, so a slow one delays
 * reading.
 */
#include "streamed_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"

extern char** environ;

namespace zelvo::publish {
namespace {

constexpr std::size_t kTailBytes = 4096;

}  // namespace

StreamedResult RunStreamed(const StreamedRun& run) {
    int pipeFds[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies do not inherit the
    // flag. The parent must close its own write end after the spawn, or the read loop would never
    // see the end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw IoError("cannot start " + run.program + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
    std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Returns the error number instead of setting errno.
    const int error = ::posix_spawnp(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        throw IoError("cannot start " + run.program + ": " + std::strerror(error));
    }

    StreamedResult result;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty() && run.onOutput) run.onOutput(piece);
        piece.clear();
    };
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.tail.append(buffer, static_cast<std::size_t>(n));
        // Trimming waits until 8192 bytes are exceeded, so not each read pays for an erase: a
        // third full read makes 12288, cut to the last 4096.
        if (result.tail.size() > 2 * kTailBytes) result.tail.erase(0, result.tail.size() - kTailBytes);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            // The buffer outlives a read, so a line split across two reads still arrives whole.
            // "10%\b\b\b20%\n" gives "10%" and "20%".
            if (c == '\n' || c == '\r' || c == '\b') flush();
            else piece += c;
        }
    }
    flush();
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal also gives a non-zero code, as shells report it: SIGKILL (9) becomes 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result.tail.size() > kTailBytes) result.tail.erase(0, result.tail.size() - kTailBytes);
    return result;
}

}  // namespace zelvo::publish
