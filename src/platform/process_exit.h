#pragma once
// Ends the process with an exit code after the process-exit handlers have run
// (ExitProcess on Windows; std::exit on POSIX, where -1 arrives as 255).

namespace zelvo::platform {

[[noreturn]] void ExitProcess(int exitCode);

}  // namespace zelvo::platform
