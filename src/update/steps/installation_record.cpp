#include "update/steps/installation_record.h"

namespace zelvo {

void WriteCurrentManifest(const InstallLayout& layout, const UpdateManifest& manifest) { layout.WriteManifestAsync(manifest); }

}  // namespace zelvo
