#pragma once
// The two hash questions of the download phase: does a package file have to be fetched, and
// did the fetched file arrive intact.
#include "update/release_plan.h"

namespace zelvo {

// True unless the package file exists with the expected hash; a missing file, or one whose size
// is not the manifest's, is not read.
bool HasNeedToUpdate(const PackagePlan& pkg);
// Throws IntegrityError naming the package when its file is missing or its hash differs; a
// file of another hash is removed first.
void VerifyPackage(const PackagePlan& pkg);

}  // namespace zelvo
