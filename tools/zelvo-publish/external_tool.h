#pragma once
// Runs a vendor-side command-line program (osslsigncode) to its end.
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::publish {

// Runs `program args...` (looked up in PATH when it has no folder part) and returns its
// standard output. Throws IoError naming the program, its exit code and its output when it
// cannot start or exits with anything but 0.
std::string RunTool(const std::string& program, const std::vector<std::string>& args);

}  // namespace zelvo::publish
