/*
 * Quotes the name and the argument into one command line, creates the process from it and closes
 * both returned handles at once.
 */
#include "src/os/win32/process.h"

#include <windows.h>

#include "src/os/win32/text.h"

namespace lumorel::os::win32 {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
    std::wstring out = L"\"";
    // The run of backslashes held back until the next character shows how many to write: before a
    // quote, 1 becomes 1 * 2 + 1 = 3.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only when a quote follows them.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled; a single backslash there would
    // make that quote literal.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Result<bool> start_detached(const std::filesystem::path& program, std::wstring_view name,
                            std::wstring_view argument) {
    // Kept in a writable string, because CreateProcessW may modify its command line in place.
    std::wstring command = quote_argument(name) + L" " + quote_argument(argument);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handles are inherited, so the new program holds nothing of the host's.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return Result<bool>::fail(last_error_text());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return Result<bool>::ok(true);
}

}  // namespace lumorel::os::win32
