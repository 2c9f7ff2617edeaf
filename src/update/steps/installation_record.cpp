/*
 * Passes the manifest straight to WriteManifestAsync, adding no check or step.
 */
#include "update/steps/installation_record.h"
#include "update/installed_record.h"

namespace zelvo {

void WriteCurrentManifest(const ZelvoFolders& layout, const UpdateManifest& manifest) { WriteManifestAsync(layout, manifest); }

}  // namespace zelvo
