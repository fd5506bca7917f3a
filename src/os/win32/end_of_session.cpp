// The system's requests to end the program on Windows: the end of the user's session
// (WM_QUERYENDSESSION / WM_ENDSESSION, sent to every top-level window) and, when the host
// has a console, its close, log-off and shut-down notices. Each asks the window to close
// the ordinary way, on the thread that called route_end_of_session, so that the page
// writes its data through the close handshake.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "src/os/os.h"
#include "src/os/win32/end_of_session.h"

namespace lumorel::os {
namespace {

constexpr UINT kRequestClose = WM_APP + 1;
// How long the session's end, or a console handler, holds on while the close handshake
// runs: the system allows about this much. The host's own close guard forces the close
// after four whole seconds, or later while the page is still writing; the system ends the
// process once this wait is over either way.
constexpr DWORD kCloseWaitMs = 6000;

CloseRequest& close_request() {
    static CloseRequest request;
    return request;
}
std::atomic<HWND> g_window{nullptr};
std::atomic<bool> g_requested{false};

void request_once() {
    if (g_requested.exchange(true)) return;
    // The waits below already give the close its time; nothing to tell when it is done.
    if (close_request()) close_request()([] {});
}

// Runs the thread's messages (the main loop's work goes on meanwhile) until the process
// ends by itself or the wait is over.
void pump_messages_for(DWORD ms) {
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (ULONGLONG now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

LRESULT CALLBACK session_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            request_once();
            return TRUE;  // the session may end; the close is under way
        case WM_ENDSESSION:
            // The process may be ended as soon as this returns: give the close its time.
            if (wparam) pump_messages_for(kCloseWaitMs);
            return 0;
        case kRequestClose:
            request_once();
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

BOOL WINAPI console_handler(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
    if (HWND w = g_window.load()) ::PostMessageW(w, kRequestClose, 0, 0);
    // The system ends the process once this handler returns; the process normally ends
    // itself before the wait is over.
    ::Sleep(kCloseWaitMs);
    return TRUE;
}

}  // namespace

namespace win32 {
const wchar_t* const kEndOfSessionWindowClass = L"LumorelEndOfSession";
}

void route_end_of_session(CloseRequest request_close) {
    close_request() = std::move(request_close);
    WNDCLASSW wc{};
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = win32::kEndOfSessionWindowClass;
    ::RegisterClassW(&wc);
    // A hidden top-level window: message-only windows are not told of the session's end.
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                               nullptr);
    g_window.store(w);
    ::SetConsoleCtrlHandler(console_handler, TRUE);
}

}  // namespace lumorel::os
