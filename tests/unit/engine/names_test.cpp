// Which versions may name a folder, and which package lists a release may have.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "update/download_manager.h"

namespace zelvo {
namespace {

TEST(IsPlainName, AcceptsOnlyOneFolderLevelBelowTheRoot) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"1.2.0", true},  {"1.2.0-RC", true}, {"v 2 beta", true}, {".hidden", true}, {"...", true},
        {"", false},      {".", false},       {"..", false},      {"a/b", false},     {"a\\b", false},
        {"/abs", false},  {"1.0/", false},    {"C:", false},      {"C:x", false},     {"../1.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << '"' << c.name << '"';
}

UpdatePackage Pkg(const char* name) { return UpdatePackage{std::string(name), std::nullopt, std::nullopt, std::nullopt}; }

TEST(ReleasePackages, KeepsManifestOrderAndTreatsAnAbsentListAsEmpty) {
    UpdateManifest manifest;
    EXPECT_TRUE(ReleasePackages(manifest).empty());
    manifest.Packages = RecordList<UpdatePackage>{Pkg("b.7z"), Pkg("a.7z"), Pkg("c.dll")};
    const auto packages = ReleasePackages(manifest);
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].PackageName, "b.7z");
    EXPECT_EQ(packages[2].PackageName, "c.dll");
}

TEST(ReleasePackages, RefusesEmptyEntriesAndOneFileNamedTwice) {
    const RecordList<UpdatePackage> refused[] = {
        {Pkg("a.7z"), std::nullopt},
        {Pkg("a.7z"), Pkg("b.7z"), Pkg("a.7z")},
        {Pkg("App.7z"), Pkg("app.7z")},  // one file on Windows
    };
    for (const auto& list : refused) {
        UpdateManifest manifest;
        manifest.Packages = list;
        EXPECT_THROW(ReleasePackages(manifest), InvalidDataError) << list.size();
    }
    try {
        UpdateManifest manifest;
        manifest.Packages = RecordList<UpdatePackage>{Pkg("x.7z"), Pkg("x.7z")};
        ReleasePackages(manifest);
        ADD_FAILURE() << "not refused";
    } catch (const InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("'x.7z'"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zelvo
