// Extended-length path texts ("\\?\C:\..." and "\\?\UNC\server\share\...") and the
// shortened forms that programs outside the host, such as the file explorer, are given.
#pragma once

#include <string>
#include <string_view>

namespace lumorel::os::win32 {

// "\\?\UNC\server\share\x" -> "\\server\share\x" (at least 8 characters with that prefix);
// otherwise "\\?\C:\x" -> "C:\x" (at least 4 characters with that prefix); any other
// text is given back unchanged.
std::wstring shorten_extended_path(std::wstring_view text);

// A network location: an extended UNC path, or a plain one once shortened ("\\server...").
bool is_network_text(std::wstring_view text);

}  // namespace lumorel::os::win32
