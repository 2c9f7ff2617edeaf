#pragma once
// What the stand-in chat client needs from the system: its arguments as UTF-8, the pipe it
// holds while it runs, and a wait for the request to stop.
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::stub {

// The arguments after the program name, one per entry, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

std::string PathText(const std::filesystem::path& path);

// Called first thing in main, before anything could start a thread.
void PrepareForStopRequest();
// Blocks until the process is asked to stop (SIGTERM/SIGINT; Ctrl+C or Ctrl+Break on Windows).
void WaitForStopRequest();

// Holds the named pipe (POSIX: the abstract Unix socket) of that name while it lives.
class PipeHolder {
public:
    explicit PipeHolder(const std::string& name);
    ~PipeHolder();
    PipeHolder(const PipeHolder&) = delete;
    PipeHolder& operator=(const PipeHolder&) = delete;
    // False when the name was taken (another client holds it) or the pipe could not be made.
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr long long kNone = -1;
    long long handle_ = kNone;  // socket descriptor or HANDLE
};

}  // namespace zelvo::stub
