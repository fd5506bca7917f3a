#include "manifest/window_icon.h"

#include <array>
#include <string_view>

namespace lumorel::manifest {
namespace {

// One letter a pixel; kPalette gives each letter's colour.
constexpr std::array<std::string_view, kWindowIconSize> kPicture{
    "................",  //
    "......kkkk......",  // cap
    "...kkkkkkkkkk...",  //
    ".....kkkkkk.t...",  // cap band, tassel
    "....BBBBBBBB.t..",  //
    "...BBBBBBBBBB.t.",  //
    "...BWWWBBWWWB...",  // eyes
    "...BWpWBBWpWB...",  //
    "...BWWWooWWWB...",  // beak
    "...BBBBooBBBB...",  //
    "..BBBLLLLLLBBB..",  // belly
    "..BBLLLLLLLLBB..",  //
    "..BBLLLLLLLLBB..",  //
    "...BBLLLLLLBB...",  //
    "....BBBBBBBB....",  //
    ".....ff..ff.....",  // feet
};

struct Colour {
  char key;
  std::uint8_t r, g, b;
};

constexpr std::array<Colour, 9> kPalette{{
    {'.', 0xF7, 0xF9, 0xFC},  // near-white ground
    {'k', 0x1F, 0x29, 0x37},  // cap
    {'t', 0xF2, 0xB3, 0x3D},  // tassel
    {'B', 0x2F, 0x6F, 0xD6},  // owl blue
    {'L', 0x9C, 0xC3, 0xF5},  // light belly
    {'W', 0xFF, 0xFF, 0xFF},  // eye white
    {'p', 0x11, 0x18, 0x27},  // pupil
    {'o', 0xF2, 0x9D, 0x38},  // beak
    {'f', 0xF2, 0x9D, 0x38},  // feet
}};

constexpr Colour colour_of(char key) {
  for (const auto& c : kPalette) {
    if (c.key == key) return c;
  }
  throw "a pixel letter without a colour";  // stops the constant evaluation
}

constexpr auto kPixels = [] {
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> out{};
  std::size_t i = 0;
  for (const auto row : kPicture) {
    if (row.size() != kWindowIconSize) throw "a picture row of the wrong width";
    for (const char key : row) {
      const auto c = colour_of(key);
      out[i++] = c.r;
      out[i++] = c.g;
      out[i++] = c.b;
      out[i++] = 0xFF;
    }
  }
  return out;
}();

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }

shell::Icon default_window_icon() { return shell::Icon{window_icon_rgba(), kWindowIconSize, kWindowIconSize}; }

}  // namespace lumorel::manifest
