// A delta made from one folder to another and applied over the first gives the second, byte
// for byte; a base that is not the one the delta was made from, or a damaged delta, is
// refused with no output left under a real name.
#include <gtest/gtest.h>

#include <fstream>

#include "delta/delta_apply.h"
#include "delta/delta_index.h"
#include "delta/delta_make.h"
#include "delta_test_support.h"
#include "fixtures/temp_profile.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;

// Holds one base folder, one target folder, one output folder and one delta file per test. Make
// fills the first two and writes the delta, and Apply reads it back, so Make has to run first.
// Neither clears old files; a test that runs several rounds must remove the folders itself.
class DeltaCodecTest : public ::testing::Test {
protected:
    fs::path Base() const { return profile_.Root() / "base"; }
    fs::path Target() const { return profile_.Root() / "target"; }
    fs::path Out() const { return profile_.Root() / "out"; }
    fs::path DeltaFile() const { return profile_.Root() / "pkg.delta"; }

    // The sources are listed from the maps and not from the disk, so a file left over from an
    // earlier round stays out of the delta.
    delta::MadeDelta Make(const Files& base, const Files& target) {
        WriteFiles(Base(), base);
        WriteFiles(Target(), target);
        return delta::MakeDelta(runner_, Sources(Base(), base), Sources(Target(), target), DeltaFile(), {3, 2});
    }
    void Apply() { delta::ApplyDelta(runner_, DeltaFile(), Base(), Out()); }

    TempProfile profile_;
    // Members are destroyed in reverse order, so the runner goes before the profile whose files
    // its tasks work on.
    TaskRunner runner_{4};
};

// One change between two folders and the expected number of target files by how the delta carries
// them. The three counts add up to the files in the target; a file found only in the base is not
// counted.
struct ChangeCase {
    const char* name;
    Files base, target;
    std::uint32_t same, patched, whole;
};

// The two noises come from different seeds and share no content, so neither can serve as a base
// for the other.
const std::string kBig = Noise(256 << 10, 1);
const std::string kOther = Noise(64 << 10, 2);

TEST_F(DeltaCodecTest, AppliedOverItsBaseGivesTheNewFilesExactly) {
    // Content decides, not the path: in "moved" the renamed file counts as same, and in "one base
    // twice" both targets point at the single base file, giving 2, 0, 0. In "empty files" the new
    // f matches the empty e of the base, so it is same and not whole.
    const ChangeCase cases[] = {
        {"unchanged", {{"bin/app", kBig}}, {{"bin/app", kBig}}, 1, 0, 0},
        {"patched", {{"bin/app", kBig}}, {{"bin/app", Scattered(kBig, 20)}}, 0, 1, 0},
        {"new", {{"bin/app", kBig}}, {{"bin/app", kBig}, {"docs/new.txt", "fresh notes"}}, 1, 0, 1},
        {"removed", {{"bin/app", kBig}, {"old.txt", "gone"}}, {{"bin/app", kBig}}, 1, 0, 0},
        {"moved", {{"a/lib.dll", kOther}}, {{"b/renamed.dll", kOther}}, 1, 0, 0},
        {"patched in other letter case", {{"Bin/App", kBig}}, {{"bin/app", Scattered(kBig, 3)}}, 0, 1, 0},
        {"one base twice", {{"x", kOther}}, {{"x", kOther}, {"y/x", kOther}}, 2, 0, 0},
        {"empty files", {{"e", ""}}, {{"e", ""}, {"f", ""}}, 2, 0, 0},
        {"a base emptied", {{"e", kOther}}, {{"e", ""}}, 0, 1, 0},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the rounds would mix: docs/new.txt from the case "new" would still lie in
        // the output when "removed" is compared.
        for (const fs::path& f : {Base(), Target(), Out()}) fs::remove_all(f);
        const delta::MadeDelta made = Make(c.base, c.target);
        EXPECT_EQ(made.same, c.same);
        EXPECT_EQ(made.patched, c.patched);
        EXPECT_EQ(made.whole, c.whole);
        Apply();
        // Whole folders are compared, so a missing file, an extra one or a leftover part file
        // fails here as well as a wrong byte.
        EXPECT_EQ(ReadFiles(Out()), c.target);
    }
}

// A patch refers to its base: a few changes in a file no compressor shrinks cost a few bytes,
// not the file.
TEST_F(DeltaCodecTest, PatchCostsTheChangesNotTheFile) {
    // Noise does not compress, so a delta that stored the file would be about 4 MiB. Fifty changed
    // bytes must fit in 8 KiB, one 512th of that.
    const std::string big = Noise(4 << 20, 7);
    const delta::MadeDelta made = Make({{"app", big}}, {{"app", Scattered(big, 50)}});
    EXPECT_LT(made.size, 8u << 10);
}

TEST_F(DeltaCodecTest, ProgramsStayPrograms) {
    WriteFiles(Base(), {{"app", kOther}});
    WriteFiles(Target(), {{"app", Scattered(kOther, 1)}, {"tool", "#!/bin/sh\n"}});
    // Sources looks at the keys alone, so the empty content given for the base does no harm. The
    // targets are listed by hand because Sources marks each file as not executable; "app" has a
    // base to build on and "tool" has none, which covers both ways of writing an output.
    delta::MakeDelta(runner_, Sources(Base(), {{"app", ""}}),
                     {{"app", Target() / "app", true}, {"tool", Target() / "tool", true}}, DeltaFile(), {3, 1});
    Apply();
    for (const char* name : {"app", "tool"})
        EXPECT_NE(fs::status(Out() / name).permissions() & fs::perms::owner_exec, fs::perms::none) << name;
}

TEST_F(DeltaCodecTest, BaseThatIsNotTheOneItWasMadeFromIsRefused) {
    struct Case {
        const char* name;
        // Runs after the delta is made, so the delta itself is intact and just the base has
        // changed under it.
        std::function<void(const fs::path&)> spoil;  // the base file
    };
    // Opening with std::ios::in keeps the old content and overwrites its first byte. The length
    // stays the same, so in that case a check of the size alone would not notice the change.
    const Case cases[] = {
        {"changed by hand", [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::in) << "X"; }},
        {"shortened", [](const fs::path& f) { fs::resize_file(f, 100); }},
        {"missing", [](const fs::path& f) { fs::remove(f); }},
    };
    // An unchanged output and a patched one both take their bytes from the base, so each has to
    // notice a wrong one.
    for (const bool patched : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (patched ? ", patched" : ", same"));
            for (const fs::path& f : {Base(), Target(), Out()}) fs::remove_all(f);
            Make({{"lib/a", kBig}}, {{"lib/a", patched ? Scattered(kBig, 4) : kBig}});
            c.spoil(Base() / "lib/a");
            EXPECT_THROW(Apply(), delta::DeltaError);
            // ReadFiles gives an empty map for a missing folder too, so the output folder itself
            // may or may not have been created.
            EXPECT_EQ(ReadFiles(Out()), Files{}) << "nothing under a real name, no part file";
        }
    }
}

TEST_F(DeltaCodecTest, DamagedPayloadIsRefused) {
    // The two outputs differ in kind: "a" is built from its base, while "n" has nothing like it
    // there and is carried whole.
    Make({{"a", kBig}}, {{"a", Scattered(kBig, 9)}, {"n", kOther}});
    // Read while the delta is still intact, since the offsets tell where each payload is to be
    // damaged.
    const auto index = delta::ReadDeltaIndex(DeltaFile());
    for (const auto& out : index.outputs) {
        SCOPED_TRACE(out.path);
        fs::remove_all(Out());
        // The intact delta is kept aside and put back at the end of the round, so each round has
        // just one damaged payload.
        fs::copy_file(DeltaFile(), profile_.Root() / "good", fs::copy_options::overwrite_existing);
        {
            // The inner block closes the stream, which writes the changed byte to disk before
            // Apply opens the file.
            std::fstream f(DeltaFile(), std::ios::binary | std::ios::in | std::ios::out);
            // Picks the middle byte: a payload of 100 bytes at offset 40 is hit at 90. One bit
            // changes and no length does, so the index still reads well and the content has to
            // give the damage away.
            f.seekg(static_cast<std::streamoff>(out.payloadOffset + out.payloadSize / 2));
            const char c = static_cast<char>(f.peek());
            // A file stream has one position for reading and writing and needs a seek when it
            // turns from one to the other.
            f.seekp(static_cast<std::streamoff>(out.payloadOffset + out.payloadSize / 2));
            f.put(static_cast<char>(c ^ 1));
        }
        EXPECT_THROW(Apply(), delta::DeltaError);
        // Just the damaged output is required to be absent; nothing is said here about the other
        // one.
        EXPECT_FALSE(fs::exists(Out() / out.path));
        fs::copy_file(profile_.Root() / "good", DeltaFile(), fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace zelvo::testing
