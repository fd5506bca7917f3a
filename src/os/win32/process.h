// Starting another program on Windows directly (CreateProcessW, no shell) and leaving it
// to run: the host neither waits for it nor keeps its handles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/os/os.h"

namespace lumorel::os::win32 {

// One argument as the C runtime's command-line splitter reads it back: left bare when it
// has no blank, tab or quote; otherwise quoted, with quotes and the backslashes before
// them (and before the closing quote) escaped.
std::wstring quote_argument(std::wstring_view argument);

// Starts `program` (a full path) with the command line `name argument`, where `name` is
// the program's name as its argument 0. True once the process exists.
Result<bool> start_detached(const std::filesystem::path& program, std::wstring_view name,
                            std::wstring_view argument);

}  // namespace lumorel::os::win32
