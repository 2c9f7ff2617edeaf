// zelvo-chat-stub: stands in for the chat client. It holds the pipe "zelvo-pipe" until it is
// asked to stop, and records how it was started, where asked to:
//   <working folder>/zelvo-chat-stub.started.json when ZELVO_STUB_RECORD_HERE=1, and the file
//   named by ZELVO_STUB_RECORD
//   {"arguments": [...], "workingDirectory": "...", "processId": 123, "pipeHeld": true}
// Without either it writes nothing, so a stub started from a checkout leaves no stray file.
// Usage: zelvo-chat-stub [--exit-after-record] [arguments...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "stub_os.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using zelvo::stub::PathText;

namespace {

constexpr const char* kPipeName = "zelvo-pipe";
constexpr const char* kRecordName = "zelvo-chat-stub.started.json";

// Written next to the final file and renamed over it, so a reader never sees half a record.
bool WriteRecord(const fs::path& file, const std::string& content) {
    const fs::path temp = file.string() + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            std::fprintf(stderr, "zelvo-chat-stub: cannot write %s\n", PathText(temp).c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::fprintf(stderr, "zelvo-chat-stub: cannot write %s: %s\n", PathText(file).c_str(), ec.message().c_str());
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::stub::PrepareForStopRequest();
    const auto arguments = zelvo::stub::Arguments(argc, argv);
    const bool exitAfterRecord = std::find(arguments.begin(), arguments.end(), "--exit-after-record") != arguments.end();

    // The pipe first: once the record exists, the pipe is held.
    zelvo::stub::PipeHolder pipe(kPipeName);

    const fs::path cwd = fs::current_path();
    const std::string record = nlohmann::json{{"arguments", arguments},
                                              {"workingDirectory", PathText(cwd)},
                                              {"processId", getpid()},
                                              {"pipeHeld", pipe.Held()}}
                                   .dump(2) + "\n";
    bool recorded = true;
    if (const char* here = std::getenv("ZELVO_STUB_RECORD_HERE"); here && std::string(here) == "1")
        recorded = WriteRecord(cwd / kRecordName, record);
    if (const char* extra = std::getenv("ZELVO_STUB_RECORD"); extra && *extra) {
        recorded = WriteRecord(fs::u8path(extra), record) && recorded;
    }
    std::printf("zelvo-chat-stub started with %zu argument(s) in %s\n", arguments.size(), PathText(cwd).c_str());
    std::fflush(stdout);
    if (!recorded) return 1;
    if (exitAfterRecord) return 0;

    zelvo::stub::WaitForStopRequest();
    return 0;
}
