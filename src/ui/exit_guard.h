#pragma once
// std::exit on POSIX runs the static destructors while the other threads go on. The program
// ends itself from worker threads (after starting the client, after the crash box, for the
// launcher replacement), so the UI thread must stand still before the destructors tear down
// what it uses (Qt Quick renders on the UI thread: see Program::BuildUiApp).

namespace zelvo {

// Remembers the calling thread as the UI thread. Call once, on the UI thread.
void SetUiThreadForExit();

// Call right before something may end the process from a worker thread. Registers an exit
// handler that runs before every destructor registered so far (exit handlers run in reverse
// order): it parks the UI thread, which then never returns to Qt, and lets the exit go on.
void ArmExitGuard();

}  // namespace zelvo
