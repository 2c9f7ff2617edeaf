#include <process.h>

#include "platform/process_exit.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

void ExitProcess(int exitCode) {
    // The C runtime's exit handlers (atexit, static destructors, stream flushes) first: the
    // system call alone would skip them. -1 is then reported as 4294967295, the same 32 bits.
    _cexit();
    ::ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace zelvo::platform
