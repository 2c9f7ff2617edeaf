#pragma once
// The record that names the installed release: the installed-manifest file.
#include "config/install_layout.h"
#include "documents/update_manifest.h"

namespace zelvo {

// Written once the release is in place and the old one removed; from then on the release is
// the installed one.
void WriteCurrentManifest(const InstallLayout& layout, const UpdateManifest& manifest);

}  // namespace zelvo
