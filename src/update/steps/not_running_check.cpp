/*
 * Stops an update by throwing while a pipe with the expected name is open, which it takes as the
 * sign that the program is running.
 */
#include "update/steps/not_running_check.h"

#include <algorithm>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "platform/named_pipes.h"

namespace zelvo {
namespace {
constexpr const char* kPipeName = "zelvo-pipe";
}  // namespace

void ValidateZelvoIsNotRunningAsync() {
    const auto pipes = platform::ListNamedPipes();
    // Matches part of a name, so "zelvo-pipe-2" counts too; an empty list passes.
    const bool running = std::any_of(pipes.begin(), pipes.end(),
                                     [](const std::string& pipe) { return pipe.find(kPipeName) != std::string::npos; });
    if (running) {
        Log().error("failed to start update, zelvo already active, pipe 'zelvo-pipe' not closed");
        throw NotSupportedError("Please close zelvo before update");
    }
    Log().info("zelvo pipe is not opened, its ok, next...");
}

}  // namespace zelvo
