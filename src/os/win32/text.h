// Text helpers of the Windows layer: the host speaks UTF-8, the system's wide calls take
// UTF-16; and the system's own description of an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace lumorel::os::win32 {

// Lone surrogates and invalid bytes become U+FFFD, as the system's converters do.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for an error code (GetLastError, or an HRESULT), trimmed of its
// line end, followed by the code: "Access is denied. (os error 5)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace lumorel::os::win32
