// The key file's attributes with the system call that sets them passed in, so that a test
// can see the exact value given (wine always reports the archive attribute on a file, so
// the real call's result cannot show that archive was cleared).
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>

namespace lumorel::os::win32 {

// The signature of SetFileAttributesW.
using SetAttributesFn = std::function<BOOL(LPCWSTR, DWORD)>;

bool make_key_file_private_with(const std::filesystem::path& file, const SetAttributesFn& set_attributes);

}  // namespace lumorel::os::win32
