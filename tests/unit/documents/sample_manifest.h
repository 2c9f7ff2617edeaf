#pragma once
// A manifest that uses every shape the format allows: absent and null members, null list
// entries, packages with and without "tool", hooks with and without "override", non-ASCII text.
#include "documents/update_manifest.h"

namespace zelvo::testing {

inline const std::string kHashA(64, 'a');
inline const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline UpdateManifest RichManifest() {
    return UpdateManifest{
        "2.1.0-b\u00fcild \"7\"",
        RecordList<UpdatePackage>{
            UpdatePackage{"core.7z", std::nullopt, kHashA, std::nullopt},
            UpdatePackage{"plugin.dll", "@/bin/plugin.dll", kHashB, "cp"},
            std::nullopt,
            UpdatePackage{},
        },
        RecordList<PostInstallHook>{
            PostInstallHook{"version-file", "emit", "#version", std::nullopt, "@/version.txt", false},
            PostInstallHook{"copy-settings", "cp", std::nullopt, "@/defaults.json", "@/settings.json", true},
            std::nullopt,
        },
        ExecOs{
            ExecTarget{"2.1.0\\client.exe", RecordList<std::string>{}},
            ExecTarget{"2.1.0/client", RecordList<std::string>{"--profile", "two words", std::nullopt}},
            ExecTarget{std::nullopt, std::nullopt},
        },
    };
}

}  // namespace zelvo::testing
