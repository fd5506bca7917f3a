// Opening a folder in the Windows file explorer. The explorer does not read the
// extended-length form, so it is given the shortened path. It is started from the
// Windows folder by its full path, so that no program named explorer.exe that lies beside
// the host (or in its working folder) is started in its place.
#include <windows.h>

#include <string>

#include "src/os/os.h"
#include "src/os/win32/extended_path.h"
#include "src/os/win32/process.h"
#include "src/os/win32/text.h"

namespace lumorel::os {

Result<bool> open_in_file_manager(const std::filesystem::path& folder) {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = ::GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (n == 0 || n >= windows.size()) return Result<bool>::fail(win32::last_error_text());
    windows.resize(n);
    const std::filesystem::path explorer = std::filesystem::path(windows) / L"explorer.exe";
    return win32::start_detached(explorer, L"explorer.exe", win32::shorten_extended_path(folder.native()));
}

}  // namespace lumorel::os
