#pragma once
// The engine's names for the archive library's package unpacking.
#include "archive/unpack.h"

namespace zelvo {

using archive::DefaultUnpackConcurrency;
using archive::PackageWork;
using archive::UnpackEvent;
using archive::UnpackMemoryBudget;
using archive::UnpackPackages;

}  // namespace zelvo
