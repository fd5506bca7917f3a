// Paths on Windows: the executable's own path and the user's roaming application-data
// folder, the base of the per-application data directory.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "src/os/os.h"
#include "src/os/win32/text.h"

namespace lumorel::os {
namespace fs = std::filesystem;

Result<fs::path> executable_path() {
    // The path may exceed MAX_PATH; grow the buffer until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return Result<fs::path>::fail(win32::last_error_text());
        if (n < buffer.size()) {
            buffer.resize(n);
            return Result<fs::path>::ok(fs::path(buffer));
        }
        if (buffer.size() >= 32768) return Result<fs::path>::fail(win32::error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

Result<fs::path> user_data_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr)) {
        if (raw) ::CoTaskMemFree(raw);
        return Result<fs::path>::fail(win32::error_text(static_cast<DWORD>(hr)));
    }
    fs::path out(raw);
    ::CoTaskMemFree(raw);
    return Result<fs::path>::ok(std::move(out));
}

Result<fs::path> app_data_dir(std::string_view identifier) {
    auto base = user_data_dir();
    if (!base) return base;
    return Result<fs::path>::ok(*base.value / win32::to_wide(identifier));
}

}  // namespace lumorel::os
