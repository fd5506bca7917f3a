// The key file's attributes: exactly hidden.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/os/os.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {

TEST(KeyFile, AttributesBecomeExactlyHidden) {
    testing::ScratchDir scratch;
    const auto key = scratch.path() / L".key";
    std::ofstream(key) << "DP1:AAAA";
    ASSERT_TRUE(::SetFileAttributesW(key.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));

    ASSERT_TRUE(os::make_key_file_private(key));
    EXPECT_EQ(::GetFileAttributesW(key.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    // Still readable by its owner, and setting it again changes nothing.
    std::string text;
    std::ifstream(key) >> text;
    EXPECT_EQ(text, "DP1:AAAA");
    ASSERT_TRUE(os::make_key_file_private(key));
    EXPECT_EQ(::GetFileAttributesW(key.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

TEST(KeyFile, AMissingFileIsReported) {
    testing::ScratchDir scratch;
    EXPECT_FALSE(os::make_key_file_private(scratch.path() / L".key"));
}

}  // namespace
}  // namespace lumorel
