// The "Name { A = x, B = y }" text form of the document records.
#include "common/record_text.h"

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

// Labels repeat the member names, and the order of the calls is the order of the text. Size and
// TrustGeneration go through AddIfPresent, the other two through Add whatever they hold.
std::string ToString(const UpdaterManifestInfo& v) {
    return RecordText("UpdaterManifestInfo")
        .Add("LatestHash", v.LatestHash)
        .Add("Url", v.Url)
        .AddIfPresent("Size", v.Size)
        .AddIfPresent("TrustGeneration", v.TrustGeneration)
        .Str();
}

std::string ToString(const ChannelSnapshot& v) {
    return RecordText("ChannelSnapshot").Add("Channel", v.Channel).Add("Hash", v.Hash).Str();
}

// Labels keep the member's own spelling, hence the lower-case baseUrl among capitalised ones.
std::string ToString(const GlobalConfig& v) {
    return RecordText("GlobalConfig")
        .Add("Endpoints", v.Endpoints)
        .Add("LimitedRegions", v.LimitedRegions)
        .Add("baseUrl", v.baseUrl)
        .Add("Manifest", v.Manifest)
        .Add("Self", v.Self)
        .AddIfPresent("Snapshots", v.Snapshots)
        .AddIfPresent("ManifestByHash", v.ManifestByHash)
        .Str();
}

std::string ToString(const PackageDelta& v) {
    return RecordText("PackageDelta")
        .Add("BaseHash", v.BaseHash)
        .Add("Path", v.Path)
        .Add("Size", v.Size)
        .Add("Hash", v.Hash)
        .Str();
}

// The three AddIfPresent members are those that launchers may not know; a new optional member of
// that kind belongs with them.
std::string ToString(const UpdatePackage& v) {
    return RecordText("UpdatePackage")
        .Add("PackageName", v.PackageName)
        .Add("RelativePath", v.RelativePath)
        .Add("Hash", v.Hash)
        .Add("ToolAs", v.ToolAs)
        .AddIfPresent("Size", v.Size)
        .AddIfPresent("UnpackedSize", v.UnpackedSize)
        .AddIfPresent("Deltas", v.Deltas)
        .Str();
}

// Override is a plain bool, so unlike the optional strings before it, it has a value in every
// hook.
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

// All three systems go through Add, including those for which the manifest names no target.
std::string ToString(const ExecOs& v) {
    return RecordText("ExecOs").Add("windows", v.windows).Add("linux", v.linux).Add("macos", v.macos).Str();
}

// Lists the same members in the same order as UpdateManifest below, less Rollout; keep the two in
// step when a member is added.
std::string ToString(const PreviousRelease& v) {
    return RecordText("PreviousRelease")
        .Add("Version", v.Version)
        .Add("Packages", v.Packages)
        .Add("PostInstallHooks", v.PostInstallHooks)
        .Add("ExecOs", v.ExecOs)
        .Str();
}

// Previous holds a whole release, so this text can be nearly as long as that of a manifest.
std::string ToString(const ReleaseRollout& v) {
    return RecordText("ReleaseRollout").Add("Percent", v.Percent).Add("Salt", v.Salt).Add("Previous", v.Previous).Str();
}

// Rollout comes last and through AddIfPresent because a manifest without a staged release has
// none.
std::string ToString(const UpdateManifest& v) {
    return RecordText("UpdateManifest")
        .Add("Version", v.Version)
        .Add("Packages", v.Packages)
        .Add("PostInstallHooks", v.PostInstallHooks)
        .Add("ExecOs", v.ExecOs)
        .AddIfPresent("Rollout", v.Rollout)
        .Str();
}

}  // namespace zelvo
