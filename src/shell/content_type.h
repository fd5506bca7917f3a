// The Content-Type of a served file, chosen by the path's extension and, for paths
// without a known one, by a look at the content.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lumorel::shell {

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> content = {});

bool is_html_type(std::string_view content_type);

}  // namespace lumorel::shell
