// The default window icon: a 16 x 16 RGBA picture of a blue owl in a graduation cap
// on a white ground, the same picture as the executable's smallest icon.
#pragma once

#include <cstdint>
#include <span>

#include "src/shell/config.h"

namespace lumorel::manifest {

inline constexpr int kWindowIconSize = 16;

// 1,024 bytes: rows from the top, four bytes (R, G, B, A) a pixel, every alpha 255.
std::span<const std::uint8_t> window_icon_rgba();

shell::Icon default_window_icon();

}  // namespace lumorel::manifest
