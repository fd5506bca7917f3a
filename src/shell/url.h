#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorel::shell {

// An absolute URL of the forms the configuration uses: scheme://host[:port][/path].
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::uint16_t> port;
  std::string path = "/";  // with query and fragment, as written

  static std::optional<Url> parse(std::string_view text);
  std::string origin() const;  // scheme://host[:port]
};

}  // namespace lumorel::shell
