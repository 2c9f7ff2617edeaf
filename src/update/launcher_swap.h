#pragma once
// The replacement script is the first way to put a staged launcher in place. Where it did
// nothing (PowerShell blocked, missing or a stub), the next start finds ZelvoChat.exe.new with
// the published hash beside an installed launcher that differs, and swaps the two itself: a
// running program's file can be renamed, so the installed launcher is moved aside to
// ZelvoChat.exe.<pid>.old (removed as a leftover at a later start) and the staged one renamed
// into place. Without this, every start would stage the launcher again and hand over to the
// same script, and the client would never start.
#include <string>

#include "config/zelvo_folders.h"
#include "documents/global_config.h"

namespace zelvo {

// Self.LatestHash as the bootstrap document gives it; throws InvalidDataError when absent.
const std::string& LatestLauncherHash(const GlobalConfig& cfg);
// The same without its "sha256:" prefixes: the text a launcher file's hash is compared with.
std::string PublishedLauncherHash(const GlobalConfig& cfg);

enum class StagedLauncherSwap {
    None,     // nothing staged with the published hash, or the installed launcher is current
    Swapped,  // the staged launcher is now the installed one
    Failed,   // a swap was needed and did not happen (logged): the launcher update waits
};

// Swaps a staged launcher into place when the script did not. Never throws: a launcher that
// cannot be swapped must not keep the user from the client.
StagedLauncherSwap SwapInStagedLauncher(const ZelvoFolders& folders, const GlobalConfig& cfg);

}  // namespace zelvo
