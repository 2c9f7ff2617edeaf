#pragma once
// Build metadata: major.minor.patch.build-branch+shortcommit, generated at configure time.

namespace zelvo {

struct GlobalVersion {
    static const char* InformationalVersion();
    static const char* BuildNumber();  // the fourth part of the version
    static const char* Commit();       // short commit of the source, 0000000 outside a clone
};

}  // namespace zelvo
