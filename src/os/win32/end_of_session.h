// The window class of the hidden window that receives the end of the session.
#pragma once

namespace lumorel::os::win32 {

extern const wchar_t* const kEndOfSessionWindowClass;

}  // namespace lumorel::os::win32
