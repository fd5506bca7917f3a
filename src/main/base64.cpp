#include "src/main/base64.h"

namespace lumorel::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::variant<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::size_t data_len = text.size() - pad;
    for (std::size_t i = 0; i < data_len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (symbol_value(c) < 0) return invalid_symbol(c, i);
    }
    if (data_len % 4 == 1) return "Invalid input length: " + std::to_string(text.size());
    const std::size_t expected_pad = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
    if (pad != expected_pad) return std::string("Invalid padding");

    std::vector<std::uint8_t> out;
    out.reserve(data_len * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = acc << 6 | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits & 0xFF));
        }
    }
    // The bits of the last symbol that fall past the last byte must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const std::size_t last = data_len - 1;
        return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
               std::to_string(last) + ".";
    }
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace lumorel::app
