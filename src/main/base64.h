// Base64 of the machine-key texts and of export files: the standard alphabet with "+",
// "/" and "=" padding. Encoding always pads; decoding takes only the canonical form (a
// length that is a multiple of four, correct padding, nothing outside the alphabet, zero
// trailing bits).
#pragma once

#include <array>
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

// The Base64 of bytes that arrive in pieces of any size: what add() and finish() append
// to `out`, joined, is base64_encode of all the pieces joined. Up to two bytes wait
// between pieces for the group of three they belong to.
class Base64Stream {
public:
    void add(std::span<const std::uint8_t> bytes, std::string& out);
    // The waiting bytes with their padding; the stream is empty again afterwards.
    void finish(std::string& out);

private:
    std::array<std::uint8_t, 2> waiting_{};
    std::size_t waiting_count_ = 0;
};

// ASCII white space cut from both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace lumorel::app
