// The "Name { A = x, B = y }" text form of the document records.
#include "common/record_text.h"

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

std::string ToString(const UpdaterManifestInfo& v) {
    return RecordText("UpdaterManifestInfo").Add("LatestHash", v.LatestHash).Add("Url", v.Url).Str();
}

std::string ToString(const GlobalConfig& v) {
    return RecordText("GlobalConfig")
        .Add("Endpoints", v.Endpoints)
        .Add("LimitedRegions", v.LimitedRegions)
        .Add("baseUrl", v.baseUrl)
        .Add("Manifest", v.Manifest)
        .Add("Self", v.Self)
        .Str();
}

std::string ToString(const UpdatePackage& v) {
    return RecordText("UpdatePackage")
        .Add("PackageName", v.PackageName)
        .Add("RelativePath", v.RelativePath)
        .Add("Hash", v.Hash)
        .Add("ToolAs", v.ToolAs)
        .Str();
}

std::string ToString(const PostInstallHook& v) {
    return RecordText("PostInstallHook")
        .Add("HookName", v.HookName)
        .Add("Tool", v.Tool)
        .Add("Query", v.Query)
        .Add("Origin", v.Origin)
        .Add("Target", v.Target)
        .Add("Override", v.Override)
        .Str();
}

std::string ToString(const ExecTarget& v) {
    return RecordText("ExecTarget").Add("bin", v.bin).Add("args", v.args).Str();
}

std::string ToString(const ExecOs& v) {
    return RecordText("ExecOs").Add("windows", v.windows).Add("linux", v.linux).Add("macos", v.macos).Str();
}

std::string ToString(const UpdateManifest& v) {
    return RecordText("UpdateManifest")
        .Add("Version", v.Version)
        .Add("Packages", v.Packages)
        .Add("PostInstallHooks", v.PostInstallHooks)
        .Add("ExecOs", v.ExecOs)
        .Str();
}

}  // namespace zelvo
