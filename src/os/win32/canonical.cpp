// Canonical paths on Windows: the path the system reports for an open handle of the file
// or folder, with links resolved, in its extended-length form ("\\?\C:\..." for a drive,
// "\\?\UNC\server\share\..." for a network share).
#include <windows.h>

#include <string>

#include "src/os/os.h"
#include "src/os/win32/canonical.h"
#include "src/os/win32/extended_path.h"
#include "src/os/win32/text.h"

namespace lumorel::os {
namespace fs = std::filesystem;

namespace win32 {

Result<fs::path> canonical_path_with(const fs::path& path, const FinalPathFn& final_path) {
    // Backup semantics let a folder be opened as well as a file; no access right is asked,
    // so a file that is open elsewhere, or unreadable, still has its name resolved.
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Result<fs::path>::fail(last_error_text());
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = 0;
    for (;;) {
        n = final_path(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0 || n < buffer.size()) break;
        buffer.resize(n);  // too small: n is the size needed, terminator included
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (n == 0) return Result<fs::path>::fail(error_text(error));
    buffer.resize(n);
    return Result<fs::path>::ok(fs::path(buffer));
}

}  // namespace win32

Result<fs::path> canonical_path(const fs::path& path) {
    return win32::canonical_path_with(path, ::GetFinalPathNameByHandleW);
}

bool is_network_path(const fs::path& canonical) { return win32::is_network_text(canonical.native()); }

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace lumorel::os
