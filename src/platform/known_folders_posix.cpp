#include <cstdlib>

#include "platform/known_folders.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
namespace {

// An XDG variable counts only when it holds an absolute path; otherwise the default applies.
fs::path AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

fs::path UnderHome(const char* relative) {
    fs::path home = AbsoluteEnv("HOME");
    return home.empty() ? fs::path() : home / relative;
}

fs::path DataHome() {
    fs::path data = AbsoluteEnv("XDG_DATA_HOME");
    return data.empty() ? UnderHome(".local/share") : data;
}

}  // namespace

fs::path GetFolderPath(SpecialFolder folder) {
    switch (folder) {
        case SpecialFolder::ApplicationData:
            return DataHome();
        case SpecialFolder::StartMenu: {
            fs::path data = DataHome();
            return data.empty() ? data : data / "applications";
        }
        case SpecialFolder::Desktop: {
            fs::path desktop = AbsoluteEnv("XDG_DESKTOP_DIR");
            return desktop.empty() ? UnderHome("Desktop") : desktop;
        }
    }
    return {};
}

fs::path RoamingAppData() { return GetFolderPath(SpecialFolder::ApplicationData); }

// Per user, as on Windows: never the shared /tmp unless the user's own TMPDIR says so.
fs::path TempFolder() {
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        fs::path temp = AbsoluteEnv(name);
        if (!temp.empty()) return temp;
    }
    return UnderHome(".cache");
}

}  // namespace zelvo::platform
