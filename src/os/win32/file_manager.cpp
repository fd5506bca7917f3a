// Opening a folder in the Windows file explorer, by the shell's "explore" verb on the
// folder's item list, never by handing a path to a program: the shell parses the path
// once, the item must be a folder then, and "explore" is a verb only folders have, so
// a file put in the folder's place is never opened with its own association. The
// explorer does not read the extended-length form, so it is given the shortened path.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "src/os/os.h"
#include "src/os/win32/extended_path.h"
#include "src/os/win32/text.h"

namespace lumorel::os {

Result<bool> open_in_file_manager(const std::filesystem::path& folder) {
    const std::wstring text = win32::shorten_extended_path(folder.native());
    // The shell's item calls want the apartment; a thread that has one keeps it.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    PIDLIST_ABSOLUTE items = nullptr;
    SFGAOF attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    HRESULT parsed = ::SHParseDisplayName(text.c_str(), nullptr, &items, attributes, &attributes);
    Result<bool> result = Result<bool>::ok(true);
    if (FAILED(parsed) || !items) {
        result = Result<bool>::fail(win32::error_text(static_cast<DWORD>(HRESULT_CODE(parsed))));
    } else if ((attributes & SFGAO_FOLDER) == 0 || (attributes & SFGAO_FILESYSTEM) == 0) {
        result = Result<bool>::fail("not a folder");
    } else {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_IDLIST | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"explore";
        info.lpIDList = items;
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info)) result = Result<bool>::fail(win32::last_error_text());
    }
    if (items) ::CoTaskMemFree(items);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result;
}

}  // namespace lumorel::os
