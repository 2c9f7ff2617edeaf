/*
 * Runs a program through the platform layer, waits for it, and turns both kinds of failure into
 * IoError.
 */
#include "external_tool.h"

#include "common/errors.h"
#include "platform/process.h"

namespace zelvo::publish {

std::string RunTool(const std::string& program, const std::vector<std::string>& args) {
    platform::ProcessResult result;
    try {
        result = platform::RunAndWait({program, args, {}});
    } catch (const std::exception& e) {
        ThrowNested<IoError>("cannot run " + program);
    }
    // Checked outside the try block, so a program that ran and failed isn't reported as "cannot
    // run".
    if (result.exitCode != 0)
        throw IoError(program + " failed with exit code " + std::to_string(result.exitCode) + ": " +
                      result.standardOutput + result.standardError);
    return result.standardOutput;
}

}  // namespace zelvo::publish
