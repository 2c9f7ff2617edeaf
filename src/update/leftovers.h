#pragma once
// What an interrupted run leaves in the installation: temporary files that only a completed
// step would have renamed into place. Cheap enough for every start.
#include <filesystem>

namespace zelvo {

// Removes, in `root` (the installation's root folder), the temporary files of our own naming
// and nothing else:
//   ZelvoChat.exe.<pid>.tmp, ZelvoChat.exe.new.<pid>.tmp  launcher copies cut short, unless
//                                                          process <pid> still runs
//   integrity.xef.<pid>.tmp                                an installed-manifest write cut short,
//   accepted-serials.txt.<pid>.tmp                         or a write of the accepted serials,
//                                                          unless process <pid> still runs
//   <version>/.zelvo-unpack-<16 hex digits>.part           an unpacked entry cut short
// A missing root is left missing; a file that cannot be removed is left for the next start.
void CleanLeftovers(const std::filesystem::path& root);

}  // namespace zelvo
