#pragma once
// The record that names the installed release: the installed-manifest file.
#include "config/zelvo_folders.h"
#include "documents/update_manifest.h"

namespace zelvo {

// Written once the release is in place and the old one removed; from then on the release is
// the installed one.
void WriteCurrentManifest(const ZelvoFolders& layout, const UpdateManifest& manifest);

}  // namespace zelvo
