#pragma once
// The system's own reason for a failed file operation. On Windows the C runtime and mingw's
// std::filesystem fold Win32 errors into a few errno values (a sharing violation reads
// "Input/output error", a full disk or a locked file "Permission denied"); the codes here stay
// Win32 codes, worded by the system's message for them. POSIX: errno values as strerror words them.
#include <string>
#include <system_error>

namespace zelvo {

// Windows: Win32 error codes, worded "<the system's message> (error N)". POSIX: the generic
// category (errno values).
const std::error_category& SystemErrorCategory();

// The error of the C runtime file call (fopen, read, write, a file stream) that has just failed
// with errno `error`. Windows: the Win32 error the runtime met (_doserrno), when the failure
// came from the system; it is taken, so a later failure of another kind never reports it again.
std::error_code CrtFileError(int error);

// CrtFileError(error).message(), or "unknown error" when errno was not set.
std::string CrtFileErrorText(int error);

}  // namespace zelvo
