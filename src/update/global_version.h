#pragma once
// Build metadata: major.minor.patch.build-branch+shortcommit, generated at configure time.

namespace zelvo {

struct GlobalVersion {
    static const char* InformationalVersion();
};

}  // namespace zelvo
