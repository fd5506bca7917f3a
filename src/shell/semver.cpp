/*
 * Converts between version text and its parts. parse cuts from the right, first the build, then
 * the pre-release, and reads the remainder as three numbers; one bad part refuses the whole text.
 * For text that parses, to_string gives the same text back.
 */
#include "src/shell/semver.h"

#include <charconv>

namespace lumorel::shell {
namespace {

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow shows in ec; a stray character, as in "12x", leaves end short of the text's end.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool valid_tag(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return false;
  }
  // Dots must separate non-empty pieces: "rc.1" passes, "rc." and "a..b" do not.
  return s.front() != '.' && s.back() != '.' && s.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build is cut first because it may contain dashes: "1.2.3+a-b" has build "a-b" and no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_tag(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_tag(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, dot1));
  const auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace lumorel::shell
