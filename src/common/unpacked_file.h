#pragma once
// What every file the program writes into a version folder shares, whether it comes out of an
// archive or out of a delta: the temporary name it is written under until it is complete and
// checked (the leftover sweep knows it), and the execute bit of a program.
#include <filesystem>
#include <string>

namespace zelvo {

// ".zelvo-unpack-<16 hex digits>.part", random per call.
std::string UniquePartFileName();

// The execute bit follows the read bits the user's umask left, as a freshly built program
// would get; no other attribute is changed. Nothing happens where the system has no such bits.
void AddExecuteWhereReadable(const std::filesystem::path& file);

}  // namespace zelvo
