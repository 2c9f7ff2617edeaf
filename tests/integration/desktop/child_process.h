#pragma once
// Processes a test starts and collects itself: started with fork/exec so that Start returns
// only once the new program runs (its /proc/<pid>/exe names it), killed and collected by the
// destructor should a test fail half-way, and killed with the test process should it die.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/wait_until.h"

namespace zelvo::testing {

class Child {
public:
    struct Options {
        std::filesystem::path workingDirectory;  // empty: the test's
        // A network namespace of its own, so that a chat-client stand-in holds its
        // "zelvo-pipe" where no other test looks for it.
        bool privateNetwork = false;
    };
    static Child Start(const std::vector<std::string>& argv, const Options& options);
    static Child Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    pid_t Pid() const { return pid_; }
    // True while the process has not ended (an ended one is collected here).
    bool Running();
    // Blocks until the process ends; returns its wait status.
    int Wait();
    void Kill();

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The command names (comm) of the processes whose parent is `parent`.
std::vector<std::string> ChildCommands(pid_t parent);


}  // namespace zelvo::testing
