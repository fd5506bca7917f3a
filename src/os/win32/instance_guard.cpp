// The instance guard on Windows: a named mutex. It is created without an initial owner and
// never acquired or waited on; only its existence matters. The name keeps its "Global\"
// prefix, so every session of the machine sees the same mutex.
#include <windows.h>

#include "src/os/os.h"
#include "src/os/win32/text.h"

namespace lumorel::os {

GuardResult create_instance_guard(std::string_view name) {
    const std::wstring wide = win32::to_wide(name);
    HANDLE h = ::CreateMutexW(nullptr, FALSE, wide.c_str());
    // No handle: any failure, for example access denied to a mutex of another user's
    // process. That is also someone else's claim as far as the host is concerned.
    if (!h) return {GuardStatus::failed, kNoGuard};
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return {GuardStatus::already_held, kNoGuard};
    }
    return {GuardStatus::created, reinterpret_cast<GuardHandle>(h)};
}

void close_instance_guard(GuardHandle handle) {
    if (handle == kNoGuard) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace lumorel::os
