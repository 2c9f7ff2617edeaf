/*
 * Runs the publish tool as a child process, capturing its exit code and output, and flattens a
 * directory tree into a map, so comparing two maps reveals a change.
 */
#include "publish_test_support.h"

#include <gtest/gtest.h>

#include "fixtures/temp_profile.h"
#include "platform/process.h"

namespace zelvo::testing {
namespace fs = std::filesystem;

ToolRun RunPublishTool(const std::vector<std::string>& args) {
    const auto result = platform::RunAndWait({ZELVO_PUBLISH_TOOL, args, {}});
    return ToolRun{result.exitCode, result.standardOutput, result.standardError};
}

ToolRun Tool(const std::vector<std::string>& args, int expectedCode) {
    ToolRun run = RunPublishTool(args);
    EXPECT_EQ(run.exitCode, expectedCode) << "zelvo-publish " << ::testing::PrintToString(args) << "\n" << run.Both();
    return run;
}

TreeSnapshot Snapshot(const fs::path& root) {
    TreeSnapshot state;
    // A missing root gives no entries, while an empty folder still gives one, ".", so the two
    // compare as different.
    if (!fs::exists(root)) return state;
    state["."] = {fs::status(root).permissions(), "<folder>"};
    // Keys are relative to the root, so root/a/b.txt becomes "a/b.txt". A symlink to a folder is
    // recorded with its target's mode but not descended into.
    for (const auto& e : fs::recursive_directory_iterator(root))
        state[fs::relative(e.path(), root).generic_string()] = {
            e.status().permissions(), e.is_directory() ? "<folder>" : ReadFile(e.path())};
    return state;
}

}  // namespace zelvo::testing
