#include "manifest/window_icon.h"

namespace lumorel::manifest {
namespace {

// The 16-pixel rendering of the application icon (manifest/resources/owl.svg), written
// by tools/gen-icons.mjs at build time: the same pixels as the executable's 16-pixel image.
constexpr std::uint8_t kPixels[] = {
#include "window_icon_pixels.inc"
};
static_assert(sizeof kPixels == kWindowIconSize * kWindowIconSize * 4, "a 16 x 16 RGBA picture");

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }

shell::Icon default_window_icon() { return shell::Icon{window_icon_rgba(), kWindowIconSize, kWindowIconSize}; }

}  // namespace lumorel::manifest
