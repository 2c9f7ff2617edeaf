#pragma once
// Channel selection: "beta" when channel.beta.txt exists in the working folder or "--beta" is
// an argument, else "canary" likewise, else "live". Evaluated afresh on every call.
#include <string>
#include <vector>

namespace zelvo {

class ZelvoUpdateChannel {
public:
    static std::string GetChannel();
    // The process's command line (the executable first); Program sets it at start.
    static void SetCommandLine(std::vector<std::string> args);
    static const std::vector<std::string>& CommandLine();
};

}  // namespace zelvo
