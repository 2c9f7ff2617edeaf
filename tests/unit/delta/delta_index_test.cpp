// The delta's index comes from the host: what it names must stay inside its folders, fit its
// bounds and account for every byte of the file, or the whole delta is refused.
#include <gtest/gtest.h>

#include <sstream>

#include "delta/delta_index.h"

namespace zelvo::testing {
namespace {

using delta::DeltaIndex;
using delta::How;

// The smallest valid index: one output with no base, 3 bytes long and 5 bytes as payload. Tests
// change one field of it, so a refusal can be traced to that field.
DeltaIndex OneWholeFile(std::string path) {
    DeltaIndex index;
    delta::OutputFile out;
    out.path = std::move(path);
    out.size = 3;
    out.payloadSize = 5;
    index.outputs.push_back(out);
    return index;
}

// The reader checks how many payload bytes follow, not what they are, so filler will do. For a
// valid file payloadBytes has to equal the sum of the outputs' payloadSize.
std::string Bytes(const DeltaIndex& index, std::size_t payloadBytes) {
    std::ostringstream out;
    delta::WriteDeltaIndex(out, index);
    return out.str() + std::string(payloadBytes, 'p');
}

// The total length is handed over along with the stream; it lets the reader notice missing or
// surplus bytes without reading the payloads.
DeltaIndex Read(const std::string& bytes) {
    std::istringstream in(bytes);
    return delta::ReadDeltaIndex(in, bytes.size());
}

TEST(DeltaIndexTest, WrittenIndexReadsBackWithPayloadOffsets) {
    DeltaIndex index = OneWholeFile("bin/app.exe");
    index.bases.push_back({"bin/app.exe", 9, {}});
    // Size 9 and the default hash equal those of base 0, as the reader demands of an output that
    // is the same as its base. It has no payload, so 5 bytes in all follow the index.
    delta::OutputFile same{"docs/readme.txt", 9, {}, How::SameAsBase, 0, 0, 0, 0};
    index.outputs.push_back(same);
    const DeltaIndex read = Read(Bytes(index, 5));
    EXPECT_EQ(read.bases, index.bases);
    ASSERT_EQ(read.outputs.size(), 2u);
    // The offset is not set before writing; the reader works it out, and the first payload starts
    // right where the index ends.
    EXPECT_EQ(read.outputs[0].payloadOffset, read.indexSize);
    EXPECT_EQ(read.outputs[1].path, "docs/readme.txt");
}

TEST(DeltaIndexTest, HostilePathsAreRefused) {
    for (const char* path : {"../evil.dll", "a/../../evil", "/etc/passwd", "\\\\server\\share\\x", "C:\\x", "c:x",
                             "bin/CON", "bin/nul.txt", "dot./x", "."}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(Read(Bytes(OneWholeFile(path), 5)), delta::DeltaError);
        // The output is valid this time, so the refusal can come from the base's path alone, even
        // though no output uses that base.
        DeltaIndex base = OneWholeFile("ok");
        base.bases.push_back({path, 1, {}});
        EXPECT_THROW(Read(Bytes(base, 5)), delta::DeltaError);
    }
}

TEST(DeltaIndexTest, BrokenIndexesAreRefused) {
    const std::string good = Bytes(OneWholeFile("a"), 5);
    DeltaIndex twice = OneWholeFile("Bin/App");
    twice.outputs.push_back(twice.outputs.front());
    // The paths differ in letter case alone and would be one file on Windows. The case passes 10
    // payload bytes, 5 for each output, so the lengths add up and the name is the single fault.
    twice.outputs.back().path = "bin/app";
    DeltaIndex noBase = OneWholeFile("a");
    noBase.outputs[0].how = How::Patch;
    // The list of bases is empty, so index 0 already points past its end.
    noBase.outputs[0].base = 0;
    DeltaIndex notTheBase = OneWholeFile("a");
    // The sizes agree at 3 and just the hash differs, so comparing sizes would not be enough.
    notTheBase.bases.push_back({"b", 3, {1}});
    notTheBase.outputs[0].how = How::SameAsBase;
    notTheBase.outputs[0].base = 0;
    notTheBase.outputs[0].payloadSize = 0;
    std::string tooMany = good;
    // The number of files is raised in the written bytes, which avoids building a huge index. The
    // positions 8 and 11 depend on the header's layout and have to move with it.
    tooMany[8] = '\xff';
    tooMany[11] = '\x7f';
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a delta", "PK\x03\x04" + good.substr(4)},
        {"cut in the index", good.substr(0, 20)},
        {"cut in a payload", good.substr(0, good.size() - 1)},
        {"bytes after the last payload", good + "x"},
        {"more files than allowed", tooMany},
        {"one file twice, letter case aside", Bytes(twice, 10)},
        {"a base it does not list", Bytes(noBase, 5)},
        {"same as a base that differs", Bytes(notTheBase, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Read(c.bytes), delta::DeltaError);
    }
    // The first five cases are made from these bytes, so they must read well for the refusals
    // above to mean anything.
    EXPECT_NO_THROW(Read(good));
}

}  // namespace
}  // namespace zelvo::testing
