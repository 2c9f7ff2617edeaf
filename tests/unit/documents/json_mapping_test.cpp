/*
 * Tests the conversion between JSON text and the records for two documents, the release manifest
 * and the bootstrap configuration. Reading is tried with member names matched exactly and
 * regardless of case, and covers absent values, repeated members, error messages and size limits.
 * Writing is compared with literal text and then read back. One example manifest exists both as
 * text and as a record, and many tests compare against that pair, so the two must be changed
 * together.
 */
#include "documents/json_mapping.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/errors.h"
#include "common/text.h"
#include "unit/documents/sample_manifest.h"

namespace zelvo::json {
namespace {

using testing::kHashA;
using testing::kHashB;

// The example release manifest, and the record it stands for.
const std::string kExampleText = R"({"version":"2.1.0",
  "pkgs":[{"name":"core.7z","hash":")" + kHashA + R"("},
          {"name":"plugin.dll","relativePath":"@/bin/plugin.dll","hash":")" + kHashB + R"(","tool":"cp"}],
  "postInstallHooks":[
    {"hook":"version-file","tool":"emit","query":"#version","target":"@/version.txt"},
    {"hook":"copy-settings","tool":"cp","origin":"@/defaults.json","target":"@/settings.json","override":false}],
  "execTarget":{"windows":{"bin":"2.1.0\\client.exe","args":[]},"linux":null,"macos":null}})";

// Values are given by position, so reordering the members of these records would shift them. A
// hook without an override member and one with false both give false here, and the empty args list
// is a present list, not an absent one.
UpdateManifest ExampleRecord() {
    return UpdateManifest{
        "2.1.0",
        RecordList<UpdatePackage>{UpdatePackage{"core.7z", std::nullopt, kHashA, std::nullopt},
                                  UpdatePackage{"plugin.dll", "@/bin/plugin.dll", kHashB, "cp"}},
        RecordList<PostInstallHook>{
            PostInstallHook{"version-file", "emit", "#version", std::nullopt, "@/version.txt", false},
            PostInstallHook{"copy-settings", "cp", std::nullopt, "@/defaults.json", "@/settings.json", false}},
        ExecOs{ExecTarget{"2.1.0\\client.exe", RecordList<std::string>{}}, std::nullopt, std::nullopt},
    };
}

// Every member name written in capitals; values stay as they are.
std::string UpperCaseNames(const std::string& json) {
    std::string out;
    // A name is recognised by the colon right after its closing quote, so string values, which are
    // followed by a comma or bracket, are left alone. Text with a space before the colon would not
    // be matched.
    std::regex key(R"re("([A-Za-z]+)":)re");
    auto last = json.cbegin();
    for (std::sregex_iterator it(json.begin(), json.end(), key), end; it != end; ++it) {
        // Copies the untouched text between the previous name and this one; last then moves past
        // the colon. The rest after the final name is added once the loop ends.
        out.append(last, (*it)[0].first);
        std::string name = (*it)[0].str();
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // Quotes and the colon are part of the match and pass through unchanged.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += name;
        last = (*it)[0].second;
    }
    out.append(last, json.cend());
    return out;
}

TEST(JsonMappingTest, ExampleManifestReadsAsDescribedBothWays) {
    EXPECT_EQ(ReadUpdateManifest(kExampleText, MemberMatch::IgnoreCase), ExampleRecord());
    EXPECT_EQ(ReadUpdateManifest(kExampleText, MemberMatch::Exact), ExampleRecord());
}

TEST(JsonMappingTest, CapitalNamesAreReadFromTheNetworkButNotFromTheInstalledFile) {
    const std::string upper = UpperCaseNames(kExampleText);
    // Makes sure the names really were rewritten; otherwise the comparison regardless of case
    // would pass without testing anything.
    ASSERT_NE(upper.find("\"PKGS\":"), std::string::npos);
    ASSERT_NE(upper.find("\"RELATIVEPATH\":"), std::string::npos);
    EXPECT_EQ(ReadUpdateManifest(upper, MemberMatch::IgnoreCase), ExampleRecord());
    // The installed-manifest reader matches exactly: an object, every member absent.
    EXPECT_EQ(ReadUpdateManifest(upper, MemberMatch::Exact), UpdateManifest{});
}

TEST(JsonMappingTest, ValuesKeepTheirCaseAndUnknownMembersAreIgnored) {
    // An unknown member may hold nested values of any type and is skipped at the top level as well
    // as inside a list entry. Only names are matched regardless of case: the tool stays CP and is
    // not folded to cp.
    auto m = ReadUpdateManifest(
        R"({"comment":{"deep":[1,2,{"x":null}]},"version":"V1","postInstallHooks":[{"hook":"h","tool":"CP","extra":7}]})",
        MemberMatch::IgnoreCase);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Version, "V1");
    EXPECT_EQ(m->PostInstallHooks, (RecordList<PostInstallHook>{PostInstallHook{"h", "CP"}}));
}

TEST(JsonMappingTest, NullAndMissingLeaveMembersAbsentAndListsKeepNullEntries) {
    auto m = ReadUpdateManifest(
        R"({"version":null,"pkgs":[null,{"name":null}],"postInstallHooks":[{"override":null}],
            "execTarget":{"linux":{"bin":"b","args":["a",null]}}})",
        MemberMatch::Exact);
    ASSERT_TRUE(m);
    // A null entry keeps its place, so pkgs has two entries: the first absent, the second a
    // package with nothing set. Likewise args keeps two. A null override leaves the same value as
    // a hook built with no arguments.
    EXPECT_EQ(*m, (UpdateManifest{
                      std::nullopt,
                      RecordList<UpdatePackage>{std::nullopt, UpdatePackage{}},
                      RecordList<PostInstallHook>{PostInstallHook{}},
                      ExecOs{std::nullopt, ExecTarget{"b", RecordList<std::string>{"a", std::nullopt}}, std::nullopt},
                  }));
    // An absent list is not an empty one.
    auto empty = ReadUpdateManifest(R"({"pkgs":[]})", MemberMatch::Exact);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Packages, RecordList<UpdatePackage>{});
    EXPECT_FALSE(empty->PostInstallHooks.has_value());
}

TEST(JsonMappingTest, LiteralNullGivesNothing) {
    // Whitespace around the literal is allowed. Callers must tell this missing result apart from
    // an empty object, which gives a record.
    for (auto match : {MemberMatch::IgnoreCase, MemberMatch::Exact}) {
        EXPECT_EQ(ReadUpdateManifest(" null\n", match), std::nullopt);
        EXPECT_EQ(ReadGlobalConfig("null", match), std::nullopt);
    }
}

// A repeated member: the last occurrence in the document wins, also among case variants.
TEST(JsonMappingTest, LastOccurrenceOfARepeatedMemberWins) {
    const char* text = R"({"version":"a","VERSION":"b","Version":"c","version":"d","VERSION":2})";
    // The last of the five spellings is a number, and it decides: the earlier valid strings do not
    // rescue the document.
    EXPECT_THROW(ReadUpdateManifest(text, MemberMatch::IgnoreCase), JsonError);
    text = R"({"version":"a","VERSION":"b","Version":"c","version":"d"})";
    EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::IgnoreCase)->Version, "d");
    EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::Exact)->Version, "d");
    text = R"({"version":"a","VERSION":"b","pkgs":[{"name":"x","NAME":"y","name":"z","Name":"w"}]})";
    // Regardless of case, the version is b and the package name is w, the last of x, y, z and w.
    // Matched exactly, VERSION, NAME and Name are merely unknown members, which leaves a and z.
    EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::IgnoreCase),
              (UpdateManifest{"b", RecordList<UpdatePackage>{UpdatePackage{"w"}}}));
    EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::Exact),
              (UpdateManifest{"a", RecordList<UpdatePackage>{UpdatePackage{"z"}}}));
}

TEST(JsonMappingTest, UnreadableDocumentsNameWhereTheyFail) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Errors of type give the path to the value, with list positions counted from zero, while
    // errors of syntax give line and column counted from one. In the first trailing comma case the
    // comma is character 15, and the error points at the brace after it, column 16. Comments,
    // single quotes, a second document after the first and bytes that are not UTF-8 are refused
    // too.
    const Case cases[] = {
        {R"({"postInstallHooks":[{"hook":"h"},{"override":"true"}]})",
         "postInstallHooks[1].override: expected boolean, got string"},
        {R"({"pkgs":{}})", "pkgs: expected array, got object"},
        {R"({"version":2})", "version: expected string, got number"},
        {R"({"version":true})", "version: expected string, got boolean"},
        {R"({"pkgs":[{"name":"a"},5]})", "pkgs[1]: expected object, got number"},
        {R"({"pkgs":[{"hash":["x"]}]})", "pkgs[0].hash: expected string, got array"},
        {R"({"execTarget":{"windows":{"args":["a",1]}}})", "execTarget.windows.args[1]: expected string, got number"},
        {R"({"execTarget":"client.exe"})", "execTarget: expected object, got string"},
        {R"({"execTarget":{"linux":[]}})", "execTarget.linux: expected object, got array"},
        {R"([{"version":"1"}])", "document: expected object, got array"},
        {R"("1.0")", "document: expected object, got string"},
        {R"({"version":"1"} // installed)", "line 1, column 17"},
        {R"({/* c */"version":"1"})", "line 1, column 2"},
        {R"({"version":"1",})", "line 1, column 16"},
        {R"({"pkgs":[{"name":"a"},]})", "line 1, column 23"},
        {R"({"version":"1"}{})", "line 1, column 16"},
        {"{\n\"version\":'1'}", "line 2, column 11"},
        {"", "parse error"},
        {"{\"version\":\"\xff\"}", "parse error"},
    };
    for (const auto& c : cases) {
        // The names in these texts are spelled exactly, so both modes must reach the same value
        // and report the same failure.
        for (auto match : {MemberMatch::IgnoreCase, MemberMatch::Exact}) {
            SCOPED_TRACE(c.text);
            try {
                ReadUpdateManifest(c.text, match);
                // Reached only when nothing was thrown. It records a failure without leaving the
                // loop, so the remaining cases still run.
                ADD_FAILURE() << "read without error";
            } catch (const JsonError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    }
    // The path shows the member as the network document spells it.
    try {
        ReadUpdateManifest(R"({"PostInstallHooks":[{"Override":"x"}]})", MemberMatch::IgnoreCase);
        ADD_FAILURE() << "read without error";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "unreadable release manifest: PostInstallHooks[0].Override: expected boolean, got string");
    }
}

// Bounds against hostile documents: a document right at a limit is read, one past it is
// refused with the limit named.
TEST(JsonMappingTest, DepthAndCountsAreBounded) {
    // `depth` levels: the document's object, then arrays.
    const auto nested = [](std::size_t depth) {
        // The object is the first level, so depth - 1 arrays follow: nested(64) has 63 opening
        // brackets. They sit under an unknown member, which shows that the limits also cover
        // content the reader ignores.
        return R"({"version":"1","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    const auto listOf = [](const char* member, const char* entry, std::size_t n) {
        std::string list;
        for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + std::string(entry);
        return "{\"" + std::string(member) + "\":[" + list + "]}";
    };
    // The document's object, the list and its zeros: `n` + 2 values.
    const auto zeros = [&](std::size_t n) { return listOf("x", "0", n); };
    // Each text sits exactly on one limit and far from the others; 1000 packages with one name
    // each are only about 2000 values. On failure just the first 40 characters are printed, as the
    // texts can be very long.
    for (const std::string& text : {nested(64), listOf("pkgs", R"({"name":"a"})", 1000),
                                    listOf("postInstallHooks", R"({"hook":"h"})", 1000), zeros(99998)})
        EXPECT_NO_THROW(ReadUpdateManifest(text, MemberMatch::Exact)) << text.substr(0, 40);
    EXPECT_NO_THROW(ReadGlobalConfig(nested(64)));

    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {nested(65), "unreadable release manifest: nested deeper than the limit of 64 levels"},
        {nested(1000000), "unreadable release manifest: nested deeper than the limit of 64 levels"},
        {listOf("pkgs", R"({"name":"a"})", 1001), "unreadable release manifest: 1001 packages, more than the limit of 1000"},
        {listOf("postInstallHooks", "null", 1001),
         "unreadable release manifest: 1001 post-install hooks, more than the limit of 1000"},
        {zeros(99999), "unreadable release manifest: more than the limit of 100000 values"},
    };
    for (const auto& c : cases) {
        for (auto match : {MemberMatch::IgnoreCase, MemberMatch::Exact}) {
            try {
                ReadUpdateManifest(c.text, match);
                ADD_FAILURE() << "read without error: " << c.error;
            } catch (const JsonError& e) {
                // The whole message is compared, so the wording and the number of the limit are
                // fixed by this test.
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
    // The bootstrap document has the same depth limit, with 64 levels read above and 65 refused
    // here.
    EXPECT_THROW(ReadGlobalConfig(nested(65)), JsonError);
}

// Puts the hook into a manifest that is otherwise empty, checks the fixed text on both sides and
// returns what lies between. The expected start and end also state that an absent version, pkgs or
// execTarget is written as null and not left out.
std::string WrittenHook(const PostInstallHook& hook) {
    std::string text = WriteUpdateManifest(UpdateManifest{std::nullopt, std::nullopt, RecordList<PostInstallHook>{hook}});
    const std::string head = R"({"version":null,"pkgs":null,"postInstallHooks":[)";
    const std::string tail = R"(],"execTarget":null})";
    EXPECT_TRUE(text::StartsWith(text, head) && text::EndsWith(text, tail)) << text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

TEST(JsonMappingTest, WriterUsesDeclarationOrderAndLeavesOutOptionalMembers) {
    // The output is not the example text again: the missing relativePath appears as null, and the
    // override that was false there is left out. Reading it still gives an equal record, since
    // both forms mean the same to the reader.
    EXPECT_EQ(WriteUpdateManifest(ExampleRecord()),
              R"({"version":"2.1.0","pkgs":[{"name":"core.7z","relativePath":null,"hash":")" + kHashA +
                  R"("},{"name":"plugin.dll","relativePath":"@/bin/plugin.dll","hash":")" + kHashB +
                  R"(","tool":"cp"}],"postInstallHooks":[)"
                  R"({"hook":"version-file","tool":"emit","query":"#version","target":"@/version.txt"},)"
                  R"({"hook":"copy-settings","tool":"cp","origin":"@/defaults.json","target":"@/settings.json"}],)"
                  R"("execTarget":{"windows":{"bin":"2.1.0\\client.exe","args":[]},"linux":null,"macos":null}})");

    struct Case {
        PostInstallHook hook;
        const char* json;
    };
    // hook and tool are written even when absent, as null. query, origin and target appear only
    // when they hold a value, and an empty query still counts as one. override appears only when
    // true.
    const Case cases[] = {
        {PostInstallHook{}, R"({"hook":null,"tool":null})"},
        {PostInstallHook{"h", "cp", std::nullopt, "o", "t", false}, R"({"hook":"h","tool":"cp","origin":"o","target":"t"})"},
        {PostInstallHook{"h", "cp", "q", "o", "t", true},
         R"({"hook":"h","tool":"cp","query":"q","origin":"o","target":"t","override":true})"},
        {PostInstallHook{std::nullopt, "emit", "", std::nullopt, std::nullopt, true},
         R"({"hook":null,"tool":"emit","query":"","override":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(WrittenHook(c.hook), c.json);
}

TEST(JsonMappingTest, WrittenManifestReadsBackEqual) {
    const UpdateManifest samples[] = {testing::RichManifest(), UpdateManifest{}, ExampleRecord()};
    for (const auto& m : samples) {
        std::string text = WriteUpdateManifest(m);
        SCOPED_TRACE(text);
        // The document stays on one line without raw control characters: line breaks within values
        // have to be escaped.
        EXPECT_EQ(text.find_first_of("\n\r\t"), std::string::npos);
        EXPECT_FALSE(text::StartsWith(text, "\xEF\xBB\xBF"));
        EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::Exact), m);
        EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::IgnoreCase), m);
    }
    // Non-ASCII text is written as UTF-8, not as \u escapes; every escape is read.
    EXPECT_NE(WriteUpdateManifest(testing::RichManifest()).find("b\xC3\xBCild"), std::string::npos);
    EXPECT_EQ(ReadUpdateManifest(R"({"version":"\u00fc\ud83d\ude00\/\n"})", MemberMatch::Exact)->Version,
              "\xC3\xBC\xF0\x9F\x98\x80/\n");
}

TEST(JsonMappingTest, InvalidUtf8CannotBeWritten) {
    // The byte ff cannot occur in UTF-8. Writing has to fail instead of replacing it, since the
    // reader refuses such text as well.
    EXPECT_THROW(WriteUpdateManifest(UpdateManifest{"\xff"}), JsonError);
}

// ---- bootstrap document ----

const GlobalConfig kConfig{
    RecordList<std::string>{"cdn1.example", "cdn2.example"},
    RecordList<std::string>{"RU"},
    "{domain}/releases/{channel}/{version}/{package}",
    "releases/{channel}/manifest.json",
    UpdaterManifestInfo{"sha256:" + kHashB, "{domain}/launcher/ZelvoChat.exe"},
};

TEST(JsonMappingTest, BootstrapDocumentInAnyCaseWithExtraMembers) {
    const std::string text = R"({"comment":"x","ENDPOINTS":["cdn1.example","cdn2.example"],"LimitedRegions":["RU"],
        "BASEURL":"{domain}/releases/{channel}/{version}/{package}","Manifest":"releases/{channel}/manifest.json",
        "Self":{"LATESTHASH":"sha256:)" + kHashB + R"(","Url":"{domain}/launcher/ZelvoChat.exe","future":1}})";
    // Called without a mode, the reader ignores the case of names, unlike the exact reading of an
    // installed manifest.
    EXPECT_EQ(ReadGlobalConfig(text), kConfig);

    auto empty = ReadGlobalConfig(R"({"endpoints":[]})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Endpoints, RecordList<std::string>{});
    EXPECT_EQ(empty->Self, std::nullopt);

    // A wrong type is refused at the top level and inside a nested object: a single string is not
    // taken as a list of one, nor a number as text.
    EXPECT_THROW(ReadGlobalConfig(R"({"endpoints":"cdn1.example"})"), JsonError);
    EXPECT_THROW(ReadGlobalConfig(R"({"self":{"url":42}})"), JsonError);
    EXPECT_THROW(ReadGlobalConfig(R"({"endpoints":["a",],})"), JsonError);
}

TEST(JsonMappingTest, BootstrapDocumentWriterOrderAndRoundTrip) {
    // In this document absent members are written as null, also within self, and a null entry
    // keeps its place in endpoints. Size, trust generation, snapshots and the by-hash path are
    // unset here and do not appear at all.
    EXPECT_EQ(WriteGlobalConfig(GlobalConfig{RecordList<std::string>{"h", std::nullopt}, std::nullopt, "b", std::nullopt,
                                             UpdaterManifestInfo{std::nullopt, "u"}}),
              R"({"endpoints":["h",null],"limitedRegions":null,"baseUrl":"b","manifest":null,)"
              R"("self":{"latestHash":null,"url":"u"}})");
    EXPECT_EQ(ReadGlobalConfig(WriteGlobalConfig(kConfig), MemberMatch::Exact), kConfig);
    EXPECT_EQ(ReadGlobalConfig(WriteGlobalConfig(GlobalConfig{})), GlobalConfig{});
}

// The members added to both documents read into their records and write back; the members every
// launcher always read come out exactly as from the document without them (an older launcher's
// view), and a wrong value in an added member names it.
TEST(JsonMappingTest, AddedMembersReadBackAndLeaveTheOthersAsTheyWere) {
    UpdateManifest release = ExampleRecord();
    // This refers to the package inside release, so the changes below alter release itself.
    // Replacing or growing the list while it is in use would leave it dangling.
    UpdatePackage& core = *(*release.Packages)[0];
    // The size is above 4294967295, the most that 32 bits can hold, so a narrower type anywhere on
    // the way would change it.
    core.Size = 5'000'000'000;
    core.UnpackedSize = 7;
    core.Deltas = RecordList<PackageDelta>{PackageDelta{kHashB, "packages/2.1.0/deltas/core.7z.x", 42, kHashA}};
    // 12.5 has an exact binary form, so comparing it for equality after a round trip is sound. The
    // previous release gets packages from a fresh example record, without the members just added
    // to core.
    release.Rollout = ReleaseRollout{12.5, "a1b2", PreviousRelease{"2.0.0", ExampleRecord().Packages, std::nullopt,
                                                                  ExampleRecord().ExecOs}};
    const std::string text = WriteUpdateManifest(release);
    EXPECT_EQ(ReadUpdateManifest(text, MemberMatch::Exact), release);
    auto withoutAdded = *ReadUpdateManifest(text, MemberMatch::IgnoreCase);
    // Clearing just the added members must give the original record, which shows that they did not
    // disturb any other value.
    withoutAdded.Rollout.reset();
    (*withoutAdded.Packages)[0]->Size.reset();
    (*withoutAdded.Packages)[0]->UnpackedSize.reset();
    (*withoutAdded.Packages)[0]->Deltas.reset();
    EXPECT_EQ(withoutAdded, ExampleRecord());
    EXPECT_EQ(WriteUpdateManifest(ExampleRecord()).find("size"), std::string::npos);  // absent: not written

    GlobalConfig cfg = kConfig;
    cfg.Self->Size = 1234;
    cfg.Self->TrustGeneration = 3;
    cfg.Snapshots = RecordList<ChannelSnapshot>{ChannelSnapshot{"live", kHashA}};
    cfg.ManifestByHash = "releases/{channel}/by-hash/{hash}.json";
    EXPECT_EQ(ReadGlobalConfig(WriteGlobalConfig(cfg), MemberMatch::Exact), cfg);
    EXPECT_EQ(ReadGlobalConfig(WriteGlobalConfig(kConfig), MemberMatch::Exact), kConfig);

    // Sizes must be whole numbers from zero: a negative, a fraction and a number in quotes are
    // refused, not rounded or converted. A percentage may be any kind of number but not text.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"pkgs":[{"size":-1}]})", "pkgs[0].size: expected whole number from 0, got number"},
        {R"({"pkgs":[{"size":1.5}]})", "pkgs[0].size: expected whole number from 0, got number"},
        {R"({"pkgs":[{"unpackedSize":"1"}]})", "pkgs[0].unpackedSize: expected whole number from 0, got string"},
        {R"({"pkgs":[{"deltas":[{"size":true}]}]})", "pkgs[0].deltas[0].size: expected whole number from 0, got boolean"},
        {R"({"rollout":{"percent":"20"}})", "rollout.percent: expected number, got string"},
        {R"({"rollout":{"previous":[]}})", "rollout.previous: expected object, got array"},
    };
    for (const auto& c : cases) {
        try {
            ReadUpdateManifest(c.text, MemberMatch::Exact);
            ADD_FAILURE() << "read " << c.text;
        } catch (const JsonError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("unreadable release manifest: ") + c.error);
        }
    }
    // A percentage written as an integer is accepted and read as a floating-point value.
    EXPECT_EQ(ReadUpdateManifest(R"({"rollout":{"percent":20}})", MemberMatch::Exact)->Rollout->Percent, 20.0);
}

}  // namespace
}  // namespace zelvo::json
