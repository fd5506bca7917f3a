#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorel::shell {

// A semantic version "major.minor.patch" (pre-release and build parts kept as text).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

}  // namespace lumorel::shell
