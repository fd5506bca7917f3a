// Canonical paths in their extended-length forms, and the shortened forms.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "src/os/os.h"
#include "src/os/win32/canonical.h"
#include "src/os/win32/extended_path.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {
namespace fs = std::filesystem;
using os::win32::is_network_text;
using os::win32::shorten_extended_path;

bool starts_with(const std::wstring& text, std::wstring_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(CanonicalPath, ALocalFolderHasTheExtendedDriveForm) {
    testing::ScratchDir scratch;
    fs::create_directories(scratch.path() / L"lumorel" / L"exports");
    // The two dots step back out of exports and the single dot stays put, so the canonical path
    // has to end in lumorel.
    const auto canonical = os::canonical_path(scratch.path() / L"lumorel" / L"exports" / L".." / L".");
    ASSERT_TRUE(canonical) << canonical.error;
    const std::wstring text = canonical.value->native();
    EXPECT_TRUE(starts_with(text, L"\\\\?\\")) << canonical.value->string();
    // The UNC form begins with the same four characters, so the check above cannot tell a drive
    // path from a share.
    EXPECT_FALSE(starts_with(text, L"\\\\?\\UNC\\"));
    EXPECT_EQ(canonical.value->filename(), fs::path(L"lumorel"));
    EXPECT_FALSE(os::is_network_path(*canonical.value));

    // The shortened text is a plain drive path naming the same folder.
    const std::wstring shortened = shorten_extended_path(text);
    // Skips the drive letter, which depends on where the scratch folder is, and checks the colon
    // and backslash after it.
    EXPECT_EQ(shortened.substr(1, 2), L":\\");
    // equivalent compares what the two paths lead to and not their text, so a different spelling
    // of the same folder still passes.
    EXPECT_TRUE(fs::equivalent(fs::path(shortened), scratch.path() / L"lumorel"));
}

TEST(CanonicalPath, AFileAndANameOutsideAsciiKeepTheirNames) {
    testing::ScratchDir scratch;
    const fs::path file = scratch.path() / L"青禾记词 store.json";
    std::ofstream(file) << "{}";
    const auto canonical = os::canonical_path(file);
    ASSERT_TRUE(canonical) << canonical.error;
    EXPECT_EQ(canonical.value->filename(), fs::path(L"青禾记词 store.json"));
}

TEST(CanonicalPath, AMissingPathFailsWithTheSystemsDescription) {
    testing::ScratchDir scratch;
    const auto canonical = os::canonical_path(scratch.path() / L"missing");
    ASSERT_FALSE(canonical);
    // Code 2 is the system's "file not found", so the error must carry the system's number and not
    // just some message.
    EXPECT_NE(canonical.error.find("os error 2"), std::string::npos) << canonical.error;
}

// Wine cannot open network shares, so it never names a handle by a UNC path; the call
// that names the handle stands in for one that does.
TEST(CanonicalPath, ANetworkShareHasTheExtendedUncForm) {
    testing::ScratchDir scratch;
    const std::wstring unc = L"\\\\?\\UNC\\fileserver\\users\\lumorel";
    // Follows the contract of GetFinalPathNameByHandleW: a buffer that is too small gives the size
    // needed with the terminator, and success gives the length without it.
    const auto fake_final_path = [&](HANDLE, LPWSTR out, DWORD size, DWORD flags) -> DWORD {
        EXPECT_EQ(flags, static_cast<DWORD>(FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
        // A size equal to the text's length is still too small, as the terminator needs a place
        // too.
        if (size <= unc.size()) return static_cast<DWORD>(unc.size() + 1);
        unc.copy(out, unc.size());
        out[unc.size()] = L'\0';
        return static_cast<DWORD>(unc.size());
    };
    const auto canonical = os::win32::canonical_path_with(scratch.path(), fake_final_path);
    ASSERT_TRUE(canonical) << canonical.error;
    EXPECT_EQ(canonical.value->native(), unc);
    EXPECT_TRUE(os::is_network_path(*canonical.value));
    // The eight characters of the extended UNC prefix become two backslashes, which gives the
    // usual share path.
    EXPECT_EQ(shorten_extended_path(canonical.value->native()), L"\\\\fileserver\\users\\lumorel");
}

TEST(CanonicalPath, ALongNameGrowsTheBuffer) {
    testing::ScratchDir scratch;
    // 7 characters of prefix and drive plus 400 make 407, so the fake asks for 408 with the
    // terminator.
    const std::wstring long_name = L"\\\\?\\C:\\" + std::wstring(400, L'x');
    int calls = 0;
    const auto fake_final_path = [&](HANDLE, LPWSTR out, DWORD size, DWORD) -> DWORD {
        ++calls;
        if (size <= long_name.size()) return static_cast<DWORD>(long_name.size() + 1);
        long_name.copy(out, long_name.size());
        out[long_name.size()] = L'\0';
        return static_cast<DWORD>(long_name.size());
    };
    const auto canonical = os::win32::canonical_path_with(scratch.path(), fake_final_path);
    ASSERT_TRUE(canonical) << canonical.error;
    EXPECT_EQ(canonical.value->native(), long_name);
    // Two calls mean that the first buffer was too small and the second, made after the size was
    // reported, held the whole name.
    EXPECT_EQ(calls, 2);
}

// The longer UNC prefix has to be tried before the four-character one: removing only four from the
// second case would leave UNC\server\share\lumorel, which is a relative path. Texts without either
// prefix come back unchanged.
TEST(ExtendedPath, ShorteningAndNetworkTexts) {
    struct Case {
        std::wstring text, shortened;
        bool network;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\a\\AppData\\Roaming\\com.lumorel\\lumorel", L"C:\\Users\\a\\AppData\\Roaming\\com.lumorel\\lumorel", false},
        {L"\\\\?\\UNC\\server\\share\\lumorel", L"\\\\server\\share\\lumorel", true},
        {L"\\\\?\\UNC\\", L"\\\\", true},     // exactly the 8 characters of the UNC prefix
        {L"\\\\?\\UNC", L"UNC", false},       // too short for it: only the 4 are removed
        {L"\\\\?\\", L"", false},
        {L"\\\\?", L"\\\\?", true},           // no prefix at all: kept, and it begins with two
        {L"C:\\data", L"C:\\data", false},
        {L"\\\\server\\share", L"\\\\server\\share", true},
        {L"\\", L"\\", false},
        {L"", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_extended_path(c.text), c.shortened) << fs::path(c.text).string();
        // The network test is given the original text, not the shortened one, so it has to see
        // through the extended prefix by itself.
        EXPECT_EQ(is_network_text(c.text), c.network) << fs::path(c.text).string();
    }
}

}  // namespace
}  // namespace lumorel
