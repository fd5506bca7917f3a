/*
 * Strips extended-length prefixes, and judges network locations on the stripped text so that both
 * spellings of a share meet one test.
 */
#include "src/os/win32/extended_path.h"

namespace lumorel::os::win32 {

std::wstring shorten_extended_path(std::wstring_view text) {
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    // Tested before kLocal, which matches these texts too and would leave "UNC\server\share".
    if (text.size() >= kUnc.size() && text.substr(0, kUnc.size()) == kUnc)
        return L"\\\\" + std::wstring(text.substr(kUnc.size()));
    if (text.size() >= kLocal.size() && text.substr(0, kLocal.size()) == kLocal)
        return std::wstring(text.substr(kLocal.size()));
    return std::wstring(text);
}

bool is_network_text(std::wstring_view text) {
    // Unshortened, "\\?\C:\x" would pass for a network path by its own two leading backslashes.
    const std::wstring shortened = shorten_extended_path(text);
    return shortened.size() > 1 && shortened[0] == L'\\' && shortened[1] == L'\\';
}

}  // namespace lumorel::os::win32
