/*
 * Runs the stub through RunningStub to check that it exits with code 0 on either stop signal, and
 * that a second copy still starts and records itself while the first is alive.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "chat_stub_process.h"
#include "fixtures/temp_profile.h"

namespace zelvo::testing {
namespace {

using ChatStubTest = ProfileTest;

TEST_F(ChatStubTest, ExitsCleanlyWhenAskedToStop) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        RunningStub stub({}, profile->WorkDir());
        const int status = stub.SignalAndWait(signal);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(ChatStubTest, SecondStubRunsWithoutThePipeAndWritesTheExtraRecord) {
    RunningStub first({}, profile->WorkDir());
    // Only a network namespace of its own guarantees that the first stub finds the name free;
    // elsewhere a stub of another test process may hold it.
    if (EnterOwnNetworkNamespace()) {
        EXPECT_TRUE(first.Record().pipeHeld);
    }

    // In the first stub's folder, the second constructor would remove and replace the first one's
    // record.
    const auto secondFolder = profile->Root() / "second";
    std::filesystem::create_directories(secondFolder);
    const auto extraRecord = profile->Temp() / "extra.json";
    ::setenv("ZELVO_STUB_RECORD", extraRecord.c_str(), 1);
    RunningStub second({"--exit-after-record"}, secondFolder);
    ::unsetenv("ZELVO_STUB_RECORD");
    EXPECT_FALSE(second.Record().pipeHeld);
    const int status = second.SignalAndWait(0);  // already leaving: just collect its exit
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto extra = ReadStubRecord(extraRecord);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->arguments, std::vector<std::string>{"--exit-after-record"});
    EXPECT_EQ(extra->workingDirectory, secondFolder);
    EXPECT_EQ(extra->processId, second.Id());
}

}  // namespace
}  // namespace zelvo::testing
