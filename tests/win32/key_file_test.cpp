// The key file's attributes: exactly hidden.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "src/os/os.h"
#include "src/os/win32/key_file.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {

TEST(KeyFile, HiddenIsSetAndReadOnlyAndSystemAreCleared) {
    testing::ScratchDir scratch;
    const auto key = scratch.path() / L".key";
    std::ofstream(key) << "DP1:AAAA";
    ASSERT_TRUE(::SetFileAttributesW(key.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));

    ASSERT_TRUE(os::make_key_file_private(key));
    // Wine reports the archive attribute on every file, whatever was set; Windows clears it
    // (the exact value passed is checked below).
    const DWORD shown = ::GetFileAttributesW(key.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(shown, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    // Still readable by its owner, and setting it again is fine.
    std::string text;
    std::ifstream(key) >> text;
    EXPECT_EQ(text, "DP1:AAAA");
    EXPECT_TRUE(os::make_key_file_private(key));
}

TEST(KeyFile, TheAttributesGivenAreExactlyHidden) {
    std::wstring seen_path;
    DWORD seen_attributes = 0;
    const auto fake = [&](LPCWSTR path, DWORD attributes) -> BOOL {
        seen_path = path;
        seen_attributes = attributes;
        return TRUE;
    };
    EXPECT_TRUE(os::win32::make_key_file_private_with(L"C:\\data\\lumorel\\.key", fake));
    EXPECT_EQ(seen_path, L"C:\\data\\lumorel\\.key");
    EXPECT_EQ(seen_attributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(os::win32::make_key_file_private_with(L"x", [](LPCWSTR, DWORD) -> BOOL { return FALSE; }));
}

TEST(KeyFile, AMissingFileIsReported) {
    testing::ScratchDir scratch;
    EXPECT_FALSE(os::make_key_file_private(scratch.path() / L".key"));
}

}  // namespace
}  // namespace lumorel
