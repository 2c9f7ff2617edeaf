#pragma once
// Starting the stand-in chat client in tests and reading what it recorded.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/network_namespace.h"
#include "fixtures/wait_until.h"
#include "platform/process.h"

namespace zelvo::testing {

std::filesystem::path ChatStubPath();

struct StubRecord {
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
    platform::ProcessId processId = 0;
    bool pipeHeld = false;
};

// Nothing while the file does not exist yet.
std::optional<StubRecord> ReadStubRecord(const std::filesystem::path& file);

// The stub started through ShellExecute in `workingDirectory`; the constructor returns once
// the stub has recorded its start (and so holds its pipe). Killed when it goes out of scope.
class RunningStub {
public:
    RunningStub(std::vector<std::string> arguments, const std::filesystem::path& workingDirectory);
    ~RunningStub();
    RunningStub(const RunningStub&) = delete;
    RunningStub& operator=(const RunningStub&) = delete;

    platform::ProcessId Id() const { return id_; }
    const StubRecord& Record() const { return record_; }
    // Sends `signal` and waits for the exit; returns the wait status.
    int SignalAndWait(int signal);

private:
    platform::ProcessId id_ = 0;
    StubRecord record_;
    bool running_ = true;
};

}  // namespace zelvo::testing
