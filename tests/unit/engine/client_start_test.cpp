/*
 * Checks how CreateProcStartInfo turns a manifest's target and the root folder into a file,
 * arguments and working directory, and that an incomplete target throws InvalidDataError. The
 * manifests come mostly from WithTarget, which varies one target and keeps the rest fixed.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "update/client_start.h"
#include "fixtures/temp_profile.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class ClientStartTest : public testing::ProfileTest {};

// The POSIX build starts the "linux" target; the Windows one would take "windows".
UpdateManifest WithTarget(std::optional<ExecTarget> target) {
    // The windows target is filled in every time, so passing nullopt shows that another system's
    // target is not used instead.
    return UpdateManifest{"2.1.0", std::nullopt, std::nullopt,
                          ExecOs{ExecTarget{"2.1.0\\client.exe", RecordList<std::string>{}}, std::move(target),
                                 std::nullopt}};
}

TEST_F(ClientStartTest, ResolvesBinAgainstTheRootFolderOneArgumentPerEntry) {
    const fs::path root = profile->InstallRoot();
    // The "." drops out and "bin/.." cancels, leaving 2.1.0/client under the root. The entry with
    // a space stays whole, and the empty one still counts as an argument.
    auto info = CreateProcStartInfo(
        WithTarget(ExecTarget{"2.1.0/./bin/../client", RecordList<std::string>{"--profile", "two words", ""}}), root);
    EXPECT_EQ(info.file, root / "2.1.0" / "client");
    EXPECT_EQ(info.arguments, (std::vector<std::string>{"--profile", "two words", ""}));
    EXPECT_EQ(info.workingDirectory, root);

    // An absolute bin is not placed under the root, yet the working directory is still the root.
    auto absolute = CreateProcStartInfo(WithTarget(ExecTarget{"/opt/zelvo/../chat/client", RecordList<std::string>{}}), root);
    EXPECT_EQ(absolute.file, fs::path("/opt/chat/client"));
    EXPECT_TRUE(absolute.arguments.empty());
    EXPECT_EQ(absolute.workingDirectory, root);
}

TEST_F(ClientStartTest, FailsWithoutACompleteTarget) {
    // An empty argument list is accepted above; an unset one must throw.
    const UpdateManifest cases[] = {
        UpdateManifest{"2.1.0"},                                                     // no execTarget
        WithTarget(std::nullopt),                                                    // only windows given
        WithTarget(ExecTarget{std::nullopt, RecordList<std::string>{}}),             // no bin
        WithTarget(ExecTarget{"client", std::nullopt}),                              // no args
        WithTarget(ExecTarget{"client", RecordList<std::string>{"a", std::nullopt}}),  // null argument
    };
    for (const auto& m : cases) {
        SCOPED_TRACE(ToString(m));
        EXPECT_THROW(CreateProcStartInfo(m, profile->InstallRoot()), InvalidDataError);
    }
}

}  // namespace
}  // namespace zelvo
