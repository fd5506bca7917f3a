/*
 * Addresses are built and judged as text. after_origin compares scheme and host without regard to
 * case and returns the rest, from which page_path_of cuts the path, while is_own_origin only asks
 * whether there was a match.
 */
#include "src/shell/origin.h"

#include <algorithm>
#include <cctype>

namespace lumorel::shell {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The part after "scheme://host", or nothing when the address is not of our origin.
std::optional<std::string_view> after_origin(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos || !iequals(uri.substr(0, sep), kPageScheme)) return std::nullopt;
  auto rest = uri.substr(sep + 3);
  const auto end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, end);
  if (!iequals(authority, kPageHost)) return std::nullopt;  // also refuses ports and user info
  // An empty view still means our origin, unlike nullopt.
  return end == std::string_view::npos ? std::string_view{} : rest.substr(end);
}

}  // namespace

std::string page_origin() { return std::string(kPageScheme) + "://" + std::string(kPageHost); }

std::string page_url(std::string_view relative_path) {
  while (!relative_path.empty() && relative_path.front() == '/') relative_path.remove_prefix(1);
  return page_origin() + "/" + std::string(relative_path);
}

bool is_own_origin(std::string_view uri) { return after_origin(uri).has_value(); }

std::optional<std::string> page_path_of(std::string_view uri) {
  const auto rest = after_origin(uri);
  if (!rest) return std::nullopt;
  const auto path = rest->substr(0, rest->find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

}  // namespace lumorel::shell
