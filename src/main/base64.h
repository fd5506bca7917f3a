// Base64 of the machine-key texts: the standard alphabet with "+", "/" and "=" padding.
// Encoding always pads; decoding takes only the canonical form (a length that is a
// multiple of four, correct padding, nothing outside the alphabet, zero trailing bits).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorel::app {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes, or the decoder's description of the fault: "Invalid symbol {byte},
// offset {i}.", "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}."
// or "Invalid padding".
std::variant<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// ASCII white space cut from both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace lumorel::app
