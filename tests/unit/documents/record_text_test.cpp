/*
 * Pins the exact text ToString gives for manifest and config records, comparing whole strings so
 * that spacing and member order count too.
 */
#include <gtest/gtest.h>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {
namespace {

TEST(RecordTextTest, RecordsPrintNameMembersAndNestedRecords) {
    EXPECT_EQ(ToString(PostInstallHook{"h", "cp", std::nullopt, "@/a", "@/b", true}),
              "PostInstallHook { HookName = h, Tool = cp, Query = , Origin = @/a, Target = @/b, Override = True }");
    // An unset member keeps its name and prints nothing after "= ", so an unset last member leaves
    // two spaces before the brace, as in "Url =  }".
    EXPECT_EQ(ToString(GlobalConfig{RecordList<std::string>{"a", "b"}, std::nullopt, "u", std::nullopt,
                                    UpdaterManifestInfo{"x", std::nullopt}}),
              "GlobalConfig { Endpoints = [a, b], LimitedRegions = , baseUrl = u, Manifest = , "
              "Self = UpdaterManifestInfo { LatestHash = x, Url =  } }");
    // An empty list prints as [], an unset one as nothing: compare args with PostInstallHooks.
    EXPECT_EQ(ToString(UpdateManifest{"1", RecordList<UpdatePackage>{UpdatePackage{"p"}}, std::nullopt,
                                      zelvo::ExecOs{ExecTarget{"c", RecordList<std::string>{}}}}),
              "UpdateManifest { Version = 1, Packages = [UpdatePackage { PackageName = p, RelativePath = , "
              "Hash = , ToolAs =  }], PostInstallHooks = , ExecOs = ExecOs { windows = ExecTarget { bin = c, "
              "args = [] }, linux = , macos =  } }");
}

}  // namespace
}  // namespace zelvo
