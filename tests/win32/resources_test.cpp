// The executable's resources as the system reads them: this test program is linked with
// the program's resource object, so the version block, the icon and the manifest are read
// back here with the system's own calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/support.h"

namespace lumorel {
namespace {

// The language identifier 0x0409, under which the icon group and the manifest are looked up below.
constexpr WORD kEnglishUs = 1033;

// The size is asked for first, then the block is read into a buffer of that size. Any failure
// gives an empty vector, which the caller must check before querying it.
std::vector<BYTE> own_version_block() {
    wchar_t exe[MAX_PATH * 4];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe, &ignored);
    std::vector<BYTE> block(size);
    if (size == 0 || !::GetFileVersionInfoW(exe, 0, size, block.data())) block.clear();
    return block;
}

std::wstring version_string(std::vector<BYTE>& block, const wchar_t* name) {
    // The key names the string table by language 0000 and code page 04b0 (1200, Unicode), both in
    // hexadecimal. It must agree with the Translation pair checked at the end of the first test.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return L"<missing>";
    // The value points into the block, so it is copied into a string that can outlive it.
    return std::wstring(value);
}

TEST(ExecutableResources, TheFilePropertiesShowNameCompanyAndVersions) {
    auto block = own_version_block();
    ASSERT_FALSE(block.empty());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 3u);
    EXPECT_EQ(fixed->dwFileVersionLS, (4u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (0u << 16) | 3u);
    EXPECT_EQ(fixed->dwProductVersionLS, (4u << 16) | 0u);

    EXPECT_EQ(version_string(block, L"FileDescription"), L"Lumorel");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Lumorel");
    EXPECT_EQ(version_string(block, L"CompanyName"), L"lumorel");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"0.3.4");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.3.4");

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                 &length));
    // Four bytes are two WORDs, that is exactly one pair of language and code page.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);
}

TEST(ExecutableResources, TheSystemPicksAnIconImageForEachSize) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    // 32512 is also the number of the system's stock application icon. Passing this module's
    // handle makes the lookup use the program's own resource instead.
    ASSERT_NE(::FindResourceExW(self, RT_GROUP_ICON, MAKEINTRESOURCEW(32512), kEnglishUs), nullptr);
    for (int size : {16, 32, 48, 256}) {
        // Without LR_SHARED the icon belongs to the caller, so each pass destroys its own.
        HICON icon = static_cast<HICON>(
            ::LoadImageW(self, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        // GetIconInfo creates new bitmaps for the caller, which are deleted below separately from
        // the icon. A monochrome icon has no colour bitmap, hence the fallback to the mask when
        // measuring.
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon, &info)) << size;
        BITMAP bitmap{};
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
}

TEST(ExecutableResources, TheManifestAsksForCommonControlsSix) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    // Type 24 is RT_MANIFEST, and an executable carries its process manifest under the number 1.
    HRSRC found = ::FindResourceExW(self, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), kEnglishUs);
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(self, found)));
    // Resource data has no terminating zero, so the length must come from SizeofResource.
    const std::string text(bytes, ::SizeofResource(self, found));
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // Here npos is the wanted answer: the manifest must not contain this element at all.
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
}

}  // namespace
}  // namespace lumorel
