// File names that Windows does not store under the name given: the reserved device names
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$), also with an
// extension or blanks before it ("nul.txt", "COM1 .log"), which open the device instead of
// a file, and names ending in a dot or a blank, which the system silently shortens.
// Platform-neutral, so the rule is the same wherever it is checked.
#pragma once

#include <string_view>

namespace lumorel::os {

// `name` is one name component (no separators).
bool is_windows_reserved_name(std::string_view name);

}  // namespace lumorel::os
