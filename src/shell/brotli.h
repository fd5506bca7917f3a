// Expands one embedded stream. Every request decodes anew: nothing is cached, so the
// process holds a page file's expanded bytes only while a response is in flight.
#pragma once

#include <optional>

#include "src/shell/asset_table.h"

namespace lumorel::shell {

using Bytes = std::vector<std::uint8_t>;

// The stream's content, or nothing when the stream is corrupt or not of its recorded size.
std::optional<Bytes> brotli_decode(const AssetStream& stream);

}  // namespace lumorel::shell
