#include "seven_zip_tool.h"

#include "common/errors.h"
#include "platform/process.h"

namespace zelvo::publish {

void RunSevenZip(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    // env(1) sets the locale for 7zz alone; this process's own stays as it is.
    std::vector<std::string> command{"LC_ALL=C.UTF-8", "7zz"};
    command.insert(command.end(), args.begin(), args.end());
    platform::ProcessResult result;
    try {
        result = platform::RunAndWait({"env", command, folder});
    } catch (const std::exception& e) {
        throw ArchiveError(std::string("cannot run 7zz: ") + e.what());
    }
    if (result.exitCode != 0)
        throw ArchiveError("7zz failed with exit code " + std::to_string(result.exitCode) + ": " +
                           result.standardOutput + result.standardError);
}

}  // namespace zelvo::publish
