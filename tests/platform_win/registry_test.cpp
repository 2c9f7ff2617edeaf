/*
 * Writes, reads and deletes real keys under HKEY_CURRENT_USER to check how RegistryKey behaves.
 * The tests work below a base key named after the process id, and TearDown removes that whole
 * tree, also after a failed assertion. Values are written through one key object and read back
 * through another opened on the same path; their stored types are read with the Windows API
 * directly. A closed key object refuses further changes, so those checks come last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "common/errors.h"
#include "platform/key_store.h"

namespace zelvo::platform {
namespace {

class RegistryWinTest : public ::testing::Test {
protected:
    // Only this process's own keys: tests in other processes run at the same time.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(base.begin(), base.end()).c_str()); }
    // Process 1234 works under Software\ZelvoTests\1234. The text is plain ASCII, so widening it
    // character by character for the Windows calls is exact.
    const std::string base = "Software\\ZelvoTests\\" + std::to_string(GetCurrentProcessId());
};

TEST_F(RegistryWinTest, KeepsTypedValuesInWriteOrderAcrossReopen) {
    const std::string subKey = base + "\\Uninstall\\ZelvoChat";
    RegistryKey::DeleteKey(subKey);  // missing: no error
    {
        // The block ends this object before the key is opened again, so the values below come from
        // the registry and not from the writer.
        auto key = RegistryKey::CreateKey(subKey);
        key.SetString("DisplayName", "old name");
        key.SetString("DisplayVersion", "1.0.0.0-main+abc1234");
        key.SetDword("NoModify", 1);
        // The largest DWORD shows that the value stays unsigned all the way.
        key.SetDword("EstimatedSize", 0xFFFFFFFFu);
        // Value names ignore case, so this replaces the data of DisplayName, which keeps its first
        // spelling. Six writes therefore leave five values.
        key.SetString("displayname", "Zelvo Chat");
        key.SetString("InstallLocation", "C:\\Users\\\u044e\\AppData\\Roaming\\.zelvo-chat $x `y");
    }
    auto reopened = RegistryKey::OpenKey(subKey);
    ASSERT_TRUE(reopened);
    // The registry enumerates in an order of its own (Wine: sorted by name).
    using Value = std::pair<std::string, KeyValue>;
    EXPECT_THAT(reopened->Values(),
                ::testing::UnorderedElementsAre(
                    Value{"DisplayName", std::string("Zelvo Chat")},
                    Value{"DisplayVersion", std::string("1.0.0.0-main+abc1234")}, Value{"NoModify", 1u},
                    Value{"EstimatedSize", 0xFFFFFFFFu},
                    Value{"InstallLocation", std::string("C:\\Users\\\u044e\\AppData\\Roaming\\.zelvo-chat $x `y")}));
    EXPECT_EQ(reopened->GetValue("NOMODIFY"), KeyValue(1u));
    EXPECT_EQ(reopened->GetValue("Missing"), std::nullopt);

    // The values really are REG_SZ and REG_DWORD.
    DWORD type = 0;
    // RRF_RT_ANY lets the call succeed for whatever type is stored, leaving the verdict to the
    // check on the type. With null data pointers no data is copied.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, std::wstring(subKey.begin(), subKey.end()).c_str(), L"NoModify",
                           RRF_RT_ANY, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, std::wstring(subKey.begin(), subKey.end()).c_str(), L"DisplayName",
                           RRF_RT_ANY, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    RegistryKey::DeleteKey(subKey);
    EXPECT_FALSE(RegistryKey::Exists(subKey));
    EXPECT_FALSE(RegistryKey::OpenKey(subKey));
    auto fresh = RegistryKey::CreateKey(subKey);
    // A key made again after its deletion starts empty; none of the old values come back.
    EXPECT_TRUE(fresh.Values().empty());
    fresh.Close();
    EXPECT_THROW(fresh.SetString("DisplayName", "x"), KeyStoreError);
}

TEST_F(RegistryWinTest, DeletingAValueKeepsTheOthers) {
    const std::string subKey = base + "\\Uninstall\\ZelvoChat";
    auto key = RegistryKey::CreateKey(subKey);
    key.SetString("A", "a");
    key.SetDword("B", 2);
    key.DeleteValue("b");  // names ignore case
    key.DeleteValue("Missing");
    using Value = std::pair<std::string, KeyValue>;
    // Read through a second object while the first is still open: the deletion is visible without
    // closing the key.
    EXPECT_THAT(RegistryKey::OpenKey(subKey)->Values(), ::testing::ElementsAre(Value{"A", std::string("a")}));
    key.Close();
    EXPECT_THROW(key.DeleteValue("A"), KeyStoreError);
}

TEST_F(RegistryWinTest, KeyWithSubkeysIsNotDeleted) {
    // Creating the child makes the parent too. DeleteKey then refuses the parent, so removing a
    // whole tree takes a call such as the one in TearDown.
    RegistryKey::CreateKey(base + "\\Zelvo\\Child");
    EXPECT_THROW(RegistryKey::DeleteKey(base + "\\Zelvo"), KeyStoreError);
    EXPECT_TRUE(RegistryKey::Exists(base + "\\Zelvo"));
}

}  // namespace
}  // namespace zelvo::platform
