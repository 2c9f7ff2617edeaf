/*
 * Exercises a registry-like key store that keeps each key in a JSON file of its own below the
 * profile's config folder. The tests write through RegistryKey handles and then read back through
 * new handles or look at the files, so that they check what was stored and not what a handle
 * remembers. A handle depends on its file: once the file is deleted or corrupt, or the handle is
 * closed, writing through it throws KeyStoreError. Key and value names ignore case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "platform/key_store.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

constexpr const char* kUninstallKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ZelvoChat)";

class KeyStoreTest : public zelvo::testing::ProfileTest {
protected:
    // Computed from the test's own profile, so these keys stay out of the real user's store.
    fs::path StoreFolder() const { return profile->ConfigHome() / "zelvo-keystore"; }
};

TEST_F(KeyStoreTest, KeepsTypedValuesInWriteOrderAcrossReopen) {
    RegistryKey::DeleteKey(kUninstallKey);  // missing: no error
    {
        // The handle goes out of scope with this block, so the values read below must come from
        // the store.
        auto key = RegistryKey::CreateKey(kUninstallKey);
        key.SetString("DisplayName", "old name");
        key.SetString("DisplayVersion", "1.0.0.0-main+abc1234");
        key.SetDword("NoModify", 1);
        // The largest value a DWORD can hold; one more is refused as corrupt in
        // CorruptKeyFileIsReportedAndLeftAsItWas.
        key.SetDword("EstimatedSize", 0xFFFFFFFFu);
        key.SetString("displayname", "Zelvo Chat");  // value names ignore case, as in the registry
        key.SetString("InstallLocation", "/home/u/.local/share/.zelvo-chat \"quoted\" \\ $x");
    }
    EXPECT_EQ(RegistryKey::BackingFile(kUninstallKey).parent_path(), StoreFolder());

    // Key names ignore case too.
    auto reopened = RegistryKey::OpenKey(R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\ZELVOCHAT)");
    ASSERT_TRUE(reopened);
    using Values = std::vector<std::pair<std::string, KeyValue>>;
    // DisplayName was written twice but appears once: the second write replaced the data and kept
    // the first position and the first spelling. Quotes, backslash and dollar sign come back
    // unchanged.
    EXPECT_EQ(reopened->Values(), (Values{{"DisplayName", std::string("Zelvo Chat")},
                                          {"DisplayVersion", std::string("1.0.0.0-main+abc1234")},
                                          {"NoModify", 1u},
                                          {"EstimatedSize", 0xFFFFFFFFu},
                                          {"InstallLocation", std::string("/home/u/.local/share/.zelvo-chat \"quoted\" \\ $x")}}));
    EXPECT_EQ(reopened->GetValue("NOMODIFY"), KeyValue(1u));
    EXPECT_EQ(reopened->GetValue("Missing"), std::nullopt);

    RegistryKey::DeleteKey(kUninstallKey);
    EXPECT_FALSE(RegistryKey::Exists(kUninstallKey));
    EXPECT_FALSE(RegistryKey::OpenKey(kUninstallKey));
    // The key was deleted under the open handle: writing to it fails instead of reviving it.
    EXPECT_THROW(reopened->SetDword("NoRepair", 1), KeyStoreError);
    EXPECT_FALSE(RegistryKey::Exists(kUninstallKey));

    // A key made again under the same name starts empty, with none of the deleted key's values.
    auto fresh = RegistryKey::CreateKey(kUninstallKey);
    EXPECT_TRUE(fresh.Values().empty());
    fresh.Close();
    EXPECT_THROW(fresh.SetString("DisplayName", "x"), KeyStoreError);
}

TEST_F(KeyStoreTest, DeletingAValueKeepsTheOthersInOrder) {
    auto key = RegistryKey::CreateKey(kUninstallKey);
    key.SetString("A", "a");
    key.SetDword("B", 2);
    key.SetString("C", "c");
    key.DeleteValue("b");  // names ignore case
    // Deleting a value that doesn't exist is not an error.
    key.DeleteValue("Missing");
    using Values = std::vector<std::pair<std::string, KeyValue>>;
    // Read through a second handle while the first is still open, so the deletion must already
    // have reached the file.
    EXPECT_EQ(RegistryKey::OpenKey(kUninstallKey)->Values(), (Values{{"A", std::string("a")}, {"C", std::string("c")}}));
    // Nothing but the key's file is left in the store.
    EXPECT_EQ(std::distance(fs::directory_iterator(StoreFolder()), fs::directory_iterator()), 1);
    key.Close();
    EXPECT_THROW(key.DeleteValue("A"), KeyStoreError);
}

TEST_F(KeyStoreTest, CorruptKeyFileIsReportedAndLeftAsItWas) {
    const fs::path file = RegistryKey::BackingFile(kUninstallKey);
    // Opened while the file was still good, so the loop covers both new opens and a handle that
    // was valid before the damage. That handle fails as well, which shows it goes back to the file
    // instead of using remembered values.
    auto key = RegistryKey::CreateKey(kUninstallKey);
    // In order: empty, cut off, not JSON, values that are no list, a value without a name, an
    // unknown type, a DWORD below 0, one above 4294967295, and a number where text is due.
    for (const std::string content :
         {"", "{\"values\": [", "not json", R"({"values": {}})", R"({"values": [{"type": "REG_SZ", "data": "x"}]})",
          R"({"values": [{"name": "A", "type": "REG_BINARY", "data": "00"}]})",
          R"({"values": [{"name": "A", "type": "REG_DWORD", "data": -1}]})",
          R"({"values": [{"name": "A", "type": "REG_DWORD", "data": 4294967296}]})",
          R"({"values": [{"name": "A", "type": "REG_SZ", "data": 5}]})"}) {
        SCOPED_TRACE(content);
        WriteFile(file, content);
        EXPECT_THROW(RegistryKey::OpenKey(kUninstallKey), KeyStoreError);
        EXPECT_THROW(RegistryKey::CreateKey(kUninstallKey), KeyStoreError);
        EXPECT_THROW(key.SetString("DisplayName", "Zelvo Chat"), KeyStoreError);
        EXPECT_THROW(key.GetValue("DisplayName"), KeyStoreError);
        // No failed call may replace the damaged file, CreateKey() included, or its content would
        // be lost.
        EXPECT_EQ(ReadFile(file), content);
    }
    try {
        key.SetDword("NoModify", 1);
        FAIL() << "no failure";
    } catch (const KeyStoreError& e) {
        // The message must lead the user to the damaged file. That file still holds the last
        // content of the loop.
        EXPECT_THAT(e.what(), ::testing::HasSubstr(file.string()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("corrupt"));
    }
}

TEST_F(KeyStoreTest, EveryKeyNameStaysInsideTheStoreAndNamesItsOwnFile) {
    // Holds path climbing, an absolute path and names that could collide: %5C is the usual escape
    // of a backslash, so a\b and a%5Cb would share a file if the percent sign were not escaped
    // too.
    const std::vector<std::string> names = {"..", R"(..\..\evil)", "../../../etc/passwd", "/abs/path", "a.b",
                                            R"(a\b)", "a%5Cb", "a/b", "ключ"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Each key stores its own name, so two names sharing a file would show up when they are
        // read back below.
        RegistryKey::CreateKey(name).SetString("Name", name);
        EXPECT_EQ(RegistryKey::BackingFile(name).parent_path(), StoreFolder());
    }
    // Nothing was written next to the store, and each name got a file of its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile->ConfigHome()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(StoreFolder()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
    for (const auto& name : names) {
        EXPECT_EQ(RegistryKey::OpenKey(name)->GetValue("Name"), KeyValue(name));
    }
    EXPECT_THROW(RegistryKey::CreateKey(""), KeyStoreError);
    // Linux file systems commonly limit a file name to 255 bytes, so a key this long can't have a
    // file named after it.
    EXPECT_THROW(RegistryKey::CreateKey(std::string(300, 'k')), KeyStoreError);
}

TEST_F(KeyStoreTest, KeyWithSubkeysIsNotDeleted) {
    // The child is created before its parent; a key doesn't need its parent to exist.
    RegistryKey::CreateKey(R"(Software\Zelvo\Child)");
    RegistryKey::CreateKey(R"(Software\Zelvo)");
    // The refusal leaves the parent in place. Once the child is gone, the same call succeeds, so a
    // tree has to be deleted from the bottom up.
    EXPECT_THROW(RegistryKey::DeleteKey(R"(Software\Zelvo)"), KeyStoreError);
    EXPECT_TRUE(RegistryKey::Exists(R"(Software\Zelvo)"));
    RegistryKey::DeleteKey(R"(Software\Zelvo\Child)");
    RegistryKey::DeleteKey(R"(Software\Zelvo)");
    EXPECT_FALSE(RegistryKey::Exists(R"(Software\Zelvo)"));
}

}  // namespace
}  // namespace zelvo::platform
