#pragma once
// Small helpers of the Windows backend's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/wait_until.h"

namespace zelvo::wintest {

// Wine exports wine_get_version from its ntdll; Windows does not.
bool RunningUnderWine();

// The folder of the test program, where the stub, the helper and the sample libraries lie.
std::filesystem::path ProgramFolder();

std::string ReadText(const std::filesystem::path& file);
std::filesystem::path EnvironmentPath(const wchar_t* name);

using testing::WaitUntil;

// A fresh folder under the temporary folder for each test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path folder;
};

}  // namespace zelvo::wintest
