// The page's own origin: our custom URL scheme, which serves the asset table. The
// webview may show only pages of this origin and the host trusts only them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorel::shell {

inline constexpr std::string_view kPageScheme = "lumorel";
inline constexpr std::string_view kPageHost = "localhost";

// "lumorel://localhost"
std::string page_origin();

// The absolute address of a path inside the page's files ("index.html" or "/x").
std::string page_url(std::string_view relative_path);

// True for addresses of exactly our scheme and host (any path, query or fragment).
bool is_own_origin(std::string_view uri);

// The still-encoded path of an address of our origin, without query and fragment;
// nothing for any other address.
std::optional<std::string> page_path_of(std::string_view uri);

}  // namespace lumorel::shell
