// Hand-over to the running instance on Windows: find its top-level window by its whole
// title (the system compares without regard to case and includes hidden windows), show
// and restore it, and ask for it to come to the front.
#include <windows.h>

#include "src/os/os.h"
#include "src/os/win32/text.h"

namespace lumorel::os {

bool restore_window_by_title(std::string_view title) {
    const std::wstring wide = win32::to_wide(title);
    HWND w = ::FindWindowW(nullptr, wide.c_str());
    if (!w || !::IsWindow(w)) return false;
    // SW_RESTORE also shows a window that was never shown. The system may refuse to raise
    // another process's window; neither result changes what the caller does.
    ::ShowWindow(w, SW_RESTORE);
    ::SetForegroundWindow(w);
    return true;
}

}  // namespace lumorel::os
