#pragma once
// The installation layout under the name the rest of the program knows it by.
#include "config/install_layout.h"

namespace zelvo {
using ZelvoFolders = InstallLayout;
}  // namespace zelvo
