#pragma once
// Nothing is installed while the chat client runs: it holds the named pipe "zelvo-pipe".
namespace zelvo {

// Throws NotSupportedError when a pipe of that name is open.
void ValidateZelvoIsNotRunningAsync();

}  // namespace zelvo
