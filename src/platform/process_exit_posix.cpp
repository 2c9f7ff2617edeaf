#include <cstdlib>

#include "platform/process_exit.h"

namespace zelvo::platform {

void ExitProcess(int exitCode) {
    // The exit status keeps the low eight bits: -1 ends as 255.
    std::exit(exitCode);
}

}  // namespace zelvo::platform
