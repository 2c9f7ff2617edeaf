#pragma once
// The process entry: process set-up outside the failure guard; then, inside it, the launch
// decision without any UI toolkit, and only when a window is needed the window module.

namespace zelvo::startup {

struct Program {
    static int Main(int argc, char** argv);
};

}  // namespace zelvo::startup
