// The canonical path with the system call that names an open handle passed in, so that a
// test can stand in for it (wine cannot open network shares, so it never answers with a
// UNC path).
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>

#include "src/os/os.h"

namespace lumorel::os::win32 {

// The signature of GetFinalPathNameByHandleW.
using FinalPathFn = std::function<DWORD(HANDLE, LPWSTR, DWORD, DWORD)>;

Result<std::filesystem::path> canonical_path_with(const std::filesystem::path& path, const FinalPathFn& final_path);

}  // namespace lumorel::os::win32
