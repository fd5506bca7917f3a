// The end of the user's session asks the window to close, once, on this thread.
#include <windows.h>

#include <gtest/gtest.h>

#include "src/os/os.h"
#include "src/os/win32/end_of_session.h"

namespace lumorel {
namespace {

TEST(EndOfSession, TheSessionsEndRequestsOneClose) {
    int requests = 0;
    DWORD thread = 0;
    os::route_end_of_session([&](std::function<void()>) {
        ++requests;
        thread = ::GetCurrentThreadId();
    });
    HWND w = ::FindWindowW(os::win32::kEndOfSessionWindowClass, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(::IsWindowVisible(w));

    EXPECT_EQ(::SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(thread, ::GetCurrentThreadId());
    ::SendMessageW(w, WM_QUERYENDSESSION, 0, 0);
    EXPECT_EQ(requests, 1);
    ::SendMessageW(w, WM_ENDSESSION, FALSE, 0);  // the end was cancelled: nothing to wait for
    EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace lumorel
