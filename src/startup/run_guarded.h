#pragma once
// The failure guard of the program entry: loading the text-shaping library and the whole run
// of the UI toolkit happen inside it.
#include <functional>

namespace zelvo::startup {

inline constexpr const char* kFailedStartMessage = "failed start zelvo installer";

// Runs `body` and returns its exit code. Any failure escaping it is logged at error level as
// "failed start zelvo installer" with the failure's full text attached, and 0 is returned:
// no box is shown and the process ends normally.
int RunGuarded(const std::function<int()>& body);

}  // namespace zelvo::startup
