/*
 * Splits an absolute URL into scheme, host, port and path, and joins the first three back into an
 * origin. Parsing cuts at "://", then at the first of / ? #, and checks what lies between as host
 * and port. A failed check gives nullopt, never a partly filled Url.
 */
#include "src/shell/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumorel::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_host(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || !valid_scheme(text.substr(0, sep))) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, sep));
  auto rest = text.substr(sep + 3);
  const auto path_start = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_start);
  if (path_start != std::string_view::npos) {
    url.path = std::string(rest.substr(path_start));
    if (url.path.front() != '/') url.path.insert(url.path.begin(), '/');
  }
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user info
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto digits = authority.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars refuses a value above 65535, and the end check refuses trailing text: "80a" stops
    // after "80".
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    url.port = port;
    authority = authority.substr(0, colon);
  }
  if (!valid_host(authority)) return std::nullopt;
  url.host = lower(authority);
  return url;
}

std::string Url::origin() const {
  std::string s = scheme;
  s.append("://").append(host);
  if (port) s.append(":").append(std::to_string(*port));
  return s;
}

}  // namespace lumorel::shell
