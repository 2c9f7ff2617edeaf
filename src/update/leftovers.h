#pragma once
// What an interrupted run leaves behind: temporary files that only a completed write would have
// renamed into place. Every temporary name the program writes carries the id of the process
// that writes it (or, inside a version folder, is written under the installation lock), so a
// file is a leftover once that process no longer runs. Cheap enough for every start.
#include <filesystem>

namespace zelvo {

// The folders the program writes temporary files into, each with its own names.
enum class LeftoverFolder {
    // The installation's root folder:
    //   ZelvoChat.exe.<pid>.tmp, ZelvoChat.exe.new.<pid>.tmp   launcher copies cut short
    //   integrity.xef.<pid>.tmp, .desktop-integration.<pid>.tmp, .desktop-retry.<pid>.tmp,
    //   accepted-serials.txt.<pid>.tmp, fetch-hints.txt.<pid>.tmp, installation-id.<pid>.tmp
    //                                                           record writes cut short
    //   ZelvoChat.exe.<pid>.old                                 a launcher swapped out by <pid>
    //   <version>/.zelvo-unpack-<16 hex digits>.part             an unpacked entry cut short
    InstallationRoot,
    // The key store's folder (POSIX): <key file>.json.<pid>.tmp
    KeyStore,
    // The folder of the libraries written out of the program: <library>.partial-<pid>
    NativeLibraries,
};

// Removes in `folder` the leftovers of its kind, of processes that no longer run, and nothing
// else. The packages folder is not swept: a download's partial file there is what the next
// download resumes. A missing folder is left missing; a file that cannot be removed is left for the next
// start; links are never followed.
void CleanLeftovers(const std::filesystem::path& folder, LeftoverFolder kind = LeftoverFolder::InstallationRoot);

}  // namespace zelvo
