#pragma once
// The process entry: process set-up outside the failure guard, then the text-shaping library
// and the whole run of the UI toolkit inside it.

namespace zelvo::startup {

struct Program {
    static int Main(int argc, char** argv);
    // Configures the toolkit before the application object exists: Material style (dark,
    // accent #7B68EE, from the embedded qtquickcontrols2.conf) and OpenGL as the only
    // graphics API. Throws when there is no display to show a window on.
    static void BuildUiApp();
};

}  // namespace zelvo::startup
