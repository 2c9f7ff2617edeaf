#pragma once
// The hand-over at the end of a run that staged a newer launcher: the replacement script waits
// for this process to end, swaps the launcher file and starts the new launcher.
#include "config/zelvo_folders.h"

namespace zelvo {

// Starts the launcher-replacement script for the staged launcher; the caller then ends the
// process (the script waits for it) by returning from main.
void StartLauncherReplacement(const ZelvoFolders& folders);

}  // namespace zelvo
