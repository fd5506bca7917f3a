// The names the export refuses are exactly those the system would not store as given: a
// file written under each refused name lands on a device or under another name, while
// every accepted name is stored as it is.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "src/os/file_names.h"
#include "src/os/win32/text.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {
namespace fs = std::filesystem;

// Writes a few bytes under `name` in an empty folder and tells whether a file of exactly
// that name is the one thing there afterwards.
bool stored_as_given(const std::string& name) {
    testing::ScratchDir scratch;
    const std::wstring path = scratch.path().wstring() + L"\\" + os::win32::to_wide(name);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    ::WriteFile(h, "LMEX1:", 6, &written, nullptr);
    ::CloseHandle(h);
    int entries = 0;
    bool found = false;
    for (const auto& e : fs::directory_iterator(scratch.path())) {
        ++entries;
        found = found || e.path().filename().wstring() == os::win32::to_wide(name);
    }
    return entries == 1 && found;
}

TEST(ExportNames, RefusedNamesAreTheOnesTheSystemWouldNotStore) {
    const char* refused[] = {"CON", "con.json", "PRN.txt", "aux", "NUL.lmex", "nul.tar.gz", "COM1", "com9.json",
                             "LPT1", "lpt9.txt", "NUL .txt", "export.", "export.json.", "export ", "export.json "};
    for (const char* name : refused) {
        EXPECT_TRUE(os::is_windows_reserved_name(name)) << name;
        EXPECT_FALSE(stored_as_given(name)) << name;
    }
    const char* accepted[] = {"lumorel-export.json", "CONFIG.json", "nul-points.txt", "COM10.txt", "COM0.txt",
                              "LPT.txt", "auxiliary", ".json", "a.b.c", "青禾记词.json", " leading.json"};
    for (const char* name : accepted) {
        EXPECT_FALSE(os::is_windows_reserved_name(name)) << name;
        EXPECT_TRUE(stored_as_given(name)) << name;
    }
}

}  // namespace
}  // namespace lumorel
