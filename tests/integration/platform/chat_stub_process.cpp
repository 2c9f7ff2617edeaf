/*
 * Starts the chat stub for tests and learns what it did from the JSON record it writes.
 * Constructing a RunningStub launches the process and polls for that record, so the stub is up
 * before a test goes on. Afterwards SignalAndWait ends it and collects its status, or the
 * destructor kills it. The global environment does its setup before the first test, because the
 * stubs inherit its variable.
 */
#include "chat_stub_process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace zelvo::testing {
namespace fs = std::filesystem;

namespace {
// Tests running at the same time in other processes bind and check "zelvo-pipe" too.
class OwnNetworkNamespace : public ::testing::Environment {
public:
    void SetUp() override {
        EnterOwnNetworkNamespace();
        // The stubs these tests start record their start in their working folder.
        ::setenv("ZELVO_STUB_RECORD_HERE", "1", 1);
    }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OwnNetworkNamespace);
}  // namespace

fs::path ChatStubPath() { return ZELVO_CHAT_STUB_PATH; }

std::optional<StubRecord> ReadStubRecord(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const auto doc = nlohmann::json::parse(in);
    return StubRecord{doc.at("arguments").get<std::vector<std::string>>(),
                      doc.at("workingDirectory").get<std::string>(), doc.at("processId").get<platform::ProcessId>(),
                      doc.at("pipeHeld").get<bool>()};
}

RunningStub::RunningStub(std::vector<std::string> arguments, const fs::path& workingDirectory) {
    const fs::path recordFile = workingDirectory / "zelvo-chat-stub.started.json";
    // A record left by an earlier stub in this folder would end the wait below at once, with the
    // old process id.
    fs::remove(recordFile);
    id_ = platform::ShellExecute({ChatStubPath(), std::move(arguments), workingDirectory});
    std::optional<StubRecord> record;
    if (!WaitUntil([&] { return (record = ReadStubRecord(recordFile)).has_value(); })) {
        ADD_FAILURE() << "the chat stub did not record its start in " << workingDirectory;
        return;
    }
    record_ = *record;
}

RunningStub::~RunningStub() {
    if (running_) platform::KillProcess(id_);
}

// Signal 0 delivers nothing, so that call only waits for a stub that exits by itself.
int RunningStub::SignalAndWait(int signal) {
    ::kill(static_cast<pid_t>(id_), signal);
    int status = -1;
    ::waitpid(static_cast<pid_t>(id_), &status, 0);
    // Once collected, the id may be given to another process, so the destructor must not kill it.
    running_ = false;
    return status;
}

}  // namespace zelvo::testing
