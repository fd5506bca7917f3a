// Hand-over to the running instance: a hidden top-level window found by its whole title,
// in any letter case, is shown.
#include <windows.h>

#include <gtest/gtest.h>

#include "src/os/os.h"

namespace lumorel {
namespace {

// A top-level window that exists but is not shown: its style lacks WS_VISIBLE and nothing here
// calls ShowWindow. Destroying it at the end of each test keeps its title from being found by the
// next one, and must happen on the thread that created it.
class HiddenWindow {
public:
    explicit HiddenWindow(const wchar_t* title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LumorelTestWindow";
        ::RegisterClassW(&wc);  // a second registration fails harmlessly
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~HiddenWindow() {
        if (hwnd_) ::DestroyWindow(hwnd_);
    }
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

TEST(WindowRestore, AHiddenWindowWithTheTitleIsShown) {
    HiddenWindow window(L"青禾记词");
    ASSERT_NE(window.get(), nullptr);
    // The window must start hidden, or the visibility check after the call would prove nothing.
    ASSERT_FALSE(::IsWindowVisible(window.get()));
    EXPECT_TRUE(os::restore_window_by_title("青禾记词"));
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

TEST(WindowRestore, TheWholeTitleMustMatchInAnyLetterCase) {
    HiddenWindow window(L"Lumorel Restore Probe");
    ASSERT_NE(window.get(), nullptr);
    // The first title is a beginning of the real one and the second is longer, so a prefix match
    // in either direction would be caught. The window must still be hidden after both.
    EXPECT_FALSE(os::restore_window_by_title("Lumorel Restore"));
    EXPECT_FALSE(os::restore_window_by_title("Lumorel Restore Probe 2"));
    EXPECT_FALSE(::IsWindowVisible(window.get()));
    // The same window now matches, which shows that the refusals above were due to the titles.
    EXPECT_TRUE(os::restore_window_by_title("LUMOREL restore PROBE"));
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

TEST(WindowRestore, NoWindowWithTheTitle) { EXPECT_FALSE(os::restore_window_by_title("青禾记词 (none)")); }

}  // namespace
}  // namespace lumorel
