#pragma once
// A file's content copied into another file, with the system's own reason on failure: the
// standard library's copy reports a full disk as a plain input/output error, which tells the
// user nothing, and it does not say which of the two files failed.
#include <filesystem>
#include <string>

namespace zelvo {

// Creates or truncates `to`. Throws IoError "<system's reason>: <path>" naming the file that
// could not be read or written (for example "No space left on device: /home/u/.zelvo-chat/x").
void CopyFileContent(const std::filesystem::path& from, const std::filesystem::path& to);

// The IoError text for an operation on `path` that failed with `error` (an errno value; 0 when
// the system gave none).
std::string FileFailureText(int error, const std::filesystem::path& path);

}  // namespace zelvo
