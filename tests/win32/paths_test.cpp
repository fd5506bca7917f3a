// The executable's path and the roaming application-data folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/os/os.h"

namespace lumorel {
namespace {
namespace fs = std::filesystem;

TEST(Paths, TheExecutablePathNamesThisProgram) {
    const auto exe = os::executable_path();
    ASSERT_TRUE(exe) << exe.error;
    EXPECT_TRUE(exe.value->is_absolute());
    EXPECT_EQ(exe.value->filename(), fs::path(L"lumorel_win32_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(*exe.value));
}

TEST(Paths, TheUserDataFolderIsTheRoamingApplicationDataFolder) {
    const auto base = os::user_data_dir();
    ASSERT_TRUE(base) << base.error;
    // The system also publishes the roaming folder as %APPDATA%.
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_TRUE(fs::equivalent(*base.value, fs::path(appdata)));
    EXPECT_EQ(base.value->filename(), fs::path(L"Roaming"));

    const auto app = os::app_data_dir("com.lumorel");
    ASSERT_TRUE(app) << app.error;
    EXPECT_EQ(*app.value, *base.value / L"com.lumorel");
}

}  // namespace
}  // namespace lumorel
