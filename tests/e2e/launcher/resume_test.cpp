// A package download cut short by a killed launcher: the next start asks the host for the
// rest only, and a host that ignores ranges still gets the whole file and an installation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/wait_until.h"
#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {
using namespace std::chrono_literals;
using testing::WaitUntil;

// 64 MiB: at the 32 MiB/s of the paced locations the download takes about two seconds, long enough
// to be cut halfway.
constexpr std::uintmax_t kPackageSize = 64 << 20;

struct Served {
    int status = 0;
    std::uintmax_t bytes = 0;
};

// The access log's answers for `uri`, in order ("GET <uri> <status> <bytes> ...").
std::vector<Served> AnswersFor(const std::string& log, const std::string& uri) {
    std::vector<Served> answers;
    std::istringstream lines(log);
    // A line "GET /paced/1.0.0/big.7z 206 1000 ..." gives {206, 1000}; getline then drops the
    // rest, so the next round starts on a fresh line.
    for (std::string method, path, rest; lines >> method >> path;) {
        Served s;
        lines >> s.status >> s.bytes;
        std::getline(lines, rest);
        if (path == uri) answers.push_back(s);
    }
    return answers;
}

using ResumeTest = LauncherTest;

TEST_F(ResumeTest, AKilledDownloadIsResumedByTheNextStart) {
    const fs::path content = profile->Root() / "big.bin";
    // Random bytes make a wrongly joined download show up in the hash comparison below.
    WriteRandomFile(content, kPackageSize);
    for (const std::string path : {"paced", "paced-whole"}) {
        SCOPED_TRACE(path);
        // Without this the second round would find the first round's installation.
        fs::remove_all(Root());
        Publish("1.0.0", {PackageFiles{"big.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}, {"big.bin", content}}, {"-mx=0"}}}, path);
        WriteBootstrap(path);
        const std::string uri = "/" + path + "/1.0.0/big.7z";
        const std::uintmax_t packageSize = fs::file_size(host->Root() / path / "1.0.0/big.7z");

        auto launcher = StartLauncher();
        const fs::path partial = Root() / ".bundles/big.7z.partial";
        const auto held = [&] {
            std::error_code ec;
            const auto size = fs::file_size(partial, ec);
            return ec ? std::uintmax_t{0} : size;
        };
        // The wait also ends when the launcher does, so an early exit isn't waited out for 60
        // seconds; the size checks below then decide.
        ASSERT_TRUE(WaitUntil([&] { return held() >= packageSize / 2 || !launcher->Running(); }, 60s)) << RunOutput();
        ::kill(launcher->Pid(), SIGKILL);
        launcher->Wait();
        // Read after the process has ended, so the size is final. A finished download leaves no
        // partial file and counts as 0, which the next check rejects.
        const std::uintmax_t kept = held();
        ASSERT_GT(kept, packageSize / 4) << "the kill came too late to cut the download";
        ASSERT_LT(kept, packageSize);

        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null()) << LogText();
        StopClients();
        EXPECT_EQ(Sha256OfFile(Root() / ".bundles/big.7z"), Sha256OfFile(host->Root() / path / "1.0.0/big.7z"));
        EXPECT_FALSE(fs::exists(partial));

        const auto answers = AnswersFor(host->AccessLog(), uri);
        ASSERT_GE(answers.size(), 2u) << host->AccessLog();
        const Served last = answers.back();
        if (path == "paced") {
            EXPECT_EQ(last.status, 206);
            // The resumed request starts exactly where the partial file ended: of 100 bytes with
            // 60 kept, 40 are sent.
            EXPECT_EQ(last.bytes, packageSize - kept);
        } else {
            EXPECT_EQ(last.status, 200);
            EXPECT_EQ(last.bytes, packageSize);
        }
    }
}

}  // namespace
}  // namespace zelvo::e2e
