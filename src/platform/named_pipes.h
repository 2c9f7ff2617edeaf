#pragma once
// The full names of the named pipes open right now. Windows: the entries of \\.\pipe\.
// POSIX: the Unix-socket names of /proc/net/unix (abstract names without their leading '@').
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform {

std::vector<std::string> ListNamedPipes();

// Parsing kept apart from the system calls so that every platform can test it.
// Lines of /proc/net/unix (header included) -> socket names.
std::vector<std::string> ParseProcNetUnix(std::string_view content);

// File names found in the Windows pipe namespace -> full pipe names ("\\.\pipe\<name>").
std::vector<std::string> PipeNamesFromDirectoryEntries(const std::vector<std::u16string>& entries);

}  // namespace zelvo::platform
