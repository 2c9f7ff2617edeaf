/*
 * Makes binary deltas between the packages of releases on the host and those of a new release, and
 * checks a delta by applying it. DeltaBases chooses the releases to start from, and
 * MakeReleaseDeltas compares each suitable base package with the new one. The comparison works on
 * installed files, not on package bytes: InstalledFiles unpacks or copies a package into a scratch
 * folder that lives as long as the object. Kept deltas are written to the staging folder and
 * recorded in the package entries, so this must run after packing and before the folder is placed
 * and the manifest written.
 */
#include "release_deltas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "archive/unpack.h"
#include "common/contained_path.h"
#include "common/errors.h"
#include "common/text.h"
#include "delta/delta_apply.h"
#include "names.h"
#include "update/zelvo_hashing.h"

namespace zelvo::publish {
namespace fs = std::filesystem;
namespace {

// mkdtemp writes the final name over the X characters in place, so it needs a modifiable string.
// The caller owns the folder and has to remove it.
fs::path NewScratchFolder() {
    std::string name = (fs::temp_directory_path() / "zelvo-publish-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw IoError(std::string("Cannot make a scratch folder: ") + std::strerror(errno));
    return name;
}

bool IsCopied(const UpdatePackage& pkg) { return pkg.ToolAs == "cp"; }

// The result points into the given list and is valid only as long as that list is alive and
// unchanged; it is null when no package has the name.
const UpdatePackage* Named(const RecordList<UpdatePackage>& packages, const std::string& name) {
    for (const auto& pkg : packages)
        if (pkg && pkg->PackageName && text::EqualsIgnoreCase(*pkg->PackageName, name)) return &*pkg;
    return nullptr;
}

// A version's packages as its folder on the host holds them.
RecordList<UpdatePackage> PackagesInFolder(const fs::path& folder) {
    RecordList<UpdatePackage> packages;
    std::vector<fs::path> files;
    // Looks at the top level only, so delta files in the "deltas" subfolder are not mistaken for
    // packages.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting gives the same list on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        packages.push_back(UpdatePackage{file.filename().string(), std::nullopt, ZelvoHashing::ComputeSha256Async(file), std::nullopt});
    return packages;
}

// The base package as it was installed: a manifest's entry, or (a release no manifest names
// any more) the file's hash with the kind and target of the new release's package.
UpdatePackage AsInstalled(const UpdatePackage& base, const UpdatePackage& target, bool fromManifest) {
    if (fromManifest) return base;
    // The package file alone does not tell whether it is an archive or a copied file, so that is
    // assumed to be as in the new release. Without this, a copied file would be handed to the
    // archive extractor.
    UpdatePackage installed = target;
    installed.Hash = base.Hash;
    installed.Deltas.reset();
    return installed;
}

}  // namespace

// Lays the package out as an installation would have it, then lists the regular files by relative
// path with forward slashes, each with its owner-execute bit. The list is sorted, so it does not
// depend on directory order.
InstalledFiles::InstalledFiles(const fs::path& packageFile, const UpdatePackage& pkg) : scratch_(NewScratchFolder()) {
    try {
        if (IsCopied(pkg)) {
            const VersionPlace place = ResolveVersionPlace(pkg.RelativePath.value_or(""), VersionMarker::CopyTarget, false);
            if (place.problem) throw InvalidDataError(fmt::format("package {}: its target {}", pkg.PackageName.value_or(""), *place.problem));
            const fs::path file = place.resolved.Under(scratch_);
            fs::create_directories(file.parent_path());
            fs::copy_file(packageFile, file);
        } else {
            archive::ExtractArchive(packageFile, scratch_);
        }
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(scratch_))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found)
            files_.push_back({file.lexically_relative(scratch_).generic_string(), file,
                              (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none});
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the scratch
        // folder has to be removed here before the error goes on.
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
        throw;
    }
}

// Errors from the removal are dropped, because a destructor must not throw.
InstalledFiles::~InstalledFiles() {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

// The order of the result matters: when several bases hold the same package bytes,
// MakeReleaseDeltas makes the delta from the first. Releases named by a manifest come first, as
// their entries also tell kind and target.
std::vector<BaseRelease> DeltaBases(const HostTree& tree, const std::string& newVersion, unsigned fromOthers) {
    std::vector<BaseRelease> bases;
    // Counts the new version as known, so it can never become its own base, and a version offered
    // on several channels is added once.
    const auto known = [&](const std::string& version) {
        return text::EqualsIgnoreCase(version, newVersion) ||
               std::any_of(bases.begin(), bases.end(), [&](const BaseRelease& b) { return text::EqualsIgnoreCase(b.version, version); });
    };
    const auto add = [&](const std::optional<std::string>& version, const std::optional<RecordList<UpdatePackage>>& packages) {
        if (version && packages && !known(*version)) bases.push_back({*version, *packages, true});
    };
    for (const auto channel : kChannels) {
        const auto manifest = tree.ReadChannelManifest(std::string(channel));
        if (!manifest) continue;
        add(manifest->Version, manifest->Packages);
        if (manifest->Rollout && manifest->Rollout->Previous)
            add(manifest->Rollout->Previous->Version, manifest->Rollout->Previous->Packages);
    }

    std::vector<std::string> others;
    for (const std::string& version : tree.PublishedVersions())
        if (!known(version)) others.push_back(version);
    // Keeps the front of the list, so the order of PublishedVersions decides which ones stay. With
    // fromOthers 3 and five others, the first three are used; with 0, none.
    if (others.size() > fromOthers) others.resize(fromOthers);
    for (const std::string& version : others) bases.push_back({version, PackagesInFolder(tree.PackagesFolder(version)), false});
    return bases;
}

void MakeReleaseDeltas(const HostTree& tree, const std::string& newVersion, const fs::path& staging,
                       RecordList<UpdatePackage>& packages, const DeltaRules& rules, const Say& say) {
    if (!rules.enabled) return;
    const std::vector<BaseRelease> bases = DeltaBases(tree, newVersion, rules.fromOthers);
    if (bases.empty()) return;
    std::vector<std::string> versions;
    for (const BaseRelease& b : bases) versions.push_back(b.version);
    say(fmt::format("making deltas from {}", fmt::join(versions, ", ")));

    TaskRunner runner;

    for (auto& entry : packages) {
        if (!entry || !entry->PackageName || !entry->Hash) continue;
        UpdatePackage& pkg = *entry;
        const std::string& name = *pkg.PackageName;
        const fs::path packageFile = staging / name;
        const std::uint64_t packageSize = fs::file_size(packageFile);
        // Unpacked only when the first usable base turns up, then shared by the remaining bases. A
        // package that is unchanged everywhere is not unpacked at all.
        std::unique_ptr<InstalledFiles> target;
        std::vector<std::string> done;  // base hashes already tried
        for (const BaseRelease& base : bases) {
            const UpdatePackage* old = Named(base.packages, name);
            const fs::path baseFile = tree.PackagesFolder(base.version) / name;
            // Equal hashes mean the package did not change, so an installation of that base needs
            // no download for it. The base file must also still be on the host, since a manifest
            // can name more than the folder holds.
            if (!old || !old->Hash || *old->Hash == *pkg.Hash || !fs::is_regular_file(baseFile)) continue;
            // Deltas are filed under the hash of the base package, not its version. If 1.2.0 and
            // 1.3.0 hold the same bytes, one delta serves both.
            if (std::find(done.begin(), done.end(), *old->Hash) != done.end()) continue;
            done.push_back(*old->Hash);
            if (!target) target = std::make_unique<InstalledFiles>(packageFile, pkg);
            const InstalledFiles from(baseFile, AsInstalled(*old, pkg, base.fromManifest));
            // The same place written twice: `path` is the address from the host's root for the
            // manifest, `file` is where it lies until staging becomes the version's folder.
            const std::string path = fmt::format("packages/{}/deltas/{}/{}", newVersion, *old->Hash, name);
            const fs::path file = staging / "deltas" / *old->Hash / name;
            fs::create_directories(file.parent_path());
            const delta::MadeDelta made = delta::MakeDelta(runner, from.Files(), target->Files(), file, {rules.level, 2});
            // For a package of 1000 bytes, a delta of 499 is kept (998 is below 1000) and one of
            // 500 is dropped.
            if (made.size * 2 >= packageSize) {
                fs::remove(file);
                fs::remove(file.parent_path());
                say(fmt::format("  {} from {}: a delta of {} bytes is not smaller than half of the package ({} bytes), "
                                "not kept", name, base.version, made.size, packageSize));
                continue;
            }
            if (::chmod(file.c_str(), static_cast<mode_t>(kServedFileMode)) != 0)
                throw IoError("cannot make " + file.string() + " readable: " + std::strerror(errno));
            if (!pkg.Deltas) pkg.Deltas = RecordList<PackageDelta>{};
            // The first hash is that of the base package the delta applies to; the last is that of
            // the delta file itself.
            pkg.Deltas->push_back(PackageDelta{*old->Hash, path, static_cast<std::int64_t>(made.size),
                                               ZelvoHashing::ComputeSha256Async(file)});
            say(fmt::format("  {} from {}: delta of {} bytes ({} same, {} patched, {} whole), the package is {} bytes", name,
                            base.version, made.size, made.same, made.patched, made.whole, packageSize));
        }
    }
    // With kept deltas inside, this removal fails as intended, and the error code keeps that from
    // being thrown.
    std::error_code ignored;
    fs::remove(staging / "deltas", ignored);  // only when empty
}

std::optional<std::string> CheckDeltaResult(const fs::path& basePackage, const UpdatePackage& base, const fs::path& deltaFile,
                                            const fs::path& newPackage, const UpdatePackage& target) {
    const InstalledFiles from(basePackage, base);
    const InstalledFiles expected(newPackage, target);
    const fs::path out = NewScratchFolder();
    // Removes the output folder on every way out, including the early returns that report a
    // difference.
    struct Remove {
        fs::path folder;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeOut{out};
    TaskRunner runner;
    try {
        // A delta that cannot be applied is an answer, so it becomes the returned reason. Errors
        // while unpacking either package above are not caught here and reach the caller.
        delta::ApplyDelta(runner, deltaFile, from.Root(), out);
    } catch (const std::exception& e) {
        return std::string("cannot be applied: ") + e.what();
    }
    // Holds what the delta produced. Each expected file is looked up, compared by hash and taken
    // out, so whatever is left at the end is a file the new package does not have.
    std::map<std::string, fs::path> made;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) made[entry.path().lexically_relative(out).generic_string()] = entry.path();
    for (const delta::SourceFile& file : expected.Files()) {
        const auto it = made.find(file.path);
        if (it == made.end()) return "gives no " + file.path;
        if (ZelvoHashing::ComputeSha256Async(it->second) != ZelvoHashing::ComputeSha256Async(file.file))
            return "gives other bytes for " + file.path;
        made.erase(it);
    }
    if (!made.empty()) return "gives " + made.begin()->first + ", which the package does not have";
    return std::nullopt;
}

}  // namespace zelvo::publish
