#pragma once
// Channel selection: "beta" when channel.beta.txt exists in the working folder or "--beta" is
// an argument, else "canary" likewise, else "live". Worked out once per run, at start.
#include <string>
#include <vector>

namespace zelvo {

class ZelvoUpdateChannel {
public:
    // `commandLine`: the process's arguments (the executable first).
    static std::string GetChannel(const std::vector<std::string>& commandLine);
};

}  // namespace zelvo
