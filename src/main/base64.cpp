/*
 * Converts between bytes and padded Base64 text, either in one call or as a stream, and trims
 * ASCII blanks. Both encoding routes append through one helper, so the stream matches the one-call
 * result as long as it passes whole groups of three until its end. Decoding checks symbols, then
 * length, then padding before it allocates, so the lookups that follow cannot meet a -1; the
 * unused trailing bits are checked last.
 */
#include "src/main/base64.h"

#include <algorithm>

namespace lumorel::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values by byte, -1 outside the alphabet ("=" included).
constexpr std::array<std::int8_t, 256> kValues = [] {
    // Filled with -1 because 0 is a real value, that of "A".
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}();

int symbol_value(unsigned char c) { return kValues[c]; }

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// Appends the Base64 of `bytes` (padded when its length is not a multiple of three).
void encode_into(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::size_t at = out.size();
    // Sized once for the raw pointer writes below, keeping what `out` already holds: 4 bytes give
    // (4 + 2) / 3 * 4 = 8 characters.
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        *o++ = kAlphabet[v >> 18 & 63];
        *o++ = kAlphabet[v >> 12 & 63];
        *o++ = kAlphabet[v >> 6 & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        *o++ = kAlphabet[v >> 18 & 63];
        *o++ = kAlphabet[v >> 12 & 63];
        *o++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        *o++ = '=';
    }
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    encode_into(bytes, out);
    return out;
}

std::variant<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    // At most two "=" count as padding; a third stays in the data and is reported as an invalid
    // symbol.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::size_t data_len = text.size() - pad;
    for (std::size_t i = 0; i < data_len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (symbol_value(c) < 0) return invalid_symbol(c, i);
    }
    // A lone symbol left over carries 6 bits, too few for a byte.
    if (data_len % 4 == 1) return "Invalid input length: " + std::to_string(text.size());
    const std::size_t expected_pad = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
    if (pad != expected_pad) return std::string("Invalid padding");

    // Two leftover symbols give one byte and three give two: 6 symbols make 3 + 1 = 4 bytes.
    std::vector<std::uint8_t> out(data_len / 4 * 3 + (data_len % 4 == 0 ? 0 : data_len % 4 - 1));
    std::uint8_t* o = out.data();
    const auto value = [&](std::size_t i) {
        return static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    };
    std::size_t i = 0;
    for (; i + 4 <= data_len; i += 4) {
        const std::uint32_t v = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    if (const std::size_t rest = data_len - i; rest > 0) {
        // `rest` is 2 or 3 here, since 1 was refused above, so `value(i + 1)` stays in range.
        std::uint32_t v = value(i) << 18 | value(i + 1) << 12 | (rest == 3 ? value(i + 2) << 6 : 0);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        if (rest == 3) *o++ = static_cast<std::uint8_t>(v >> 8);
        // The bits of the last symbol that fall past the last byte must be zero.
        const std::uint32_t spare = rest == 3 ? v & 0xFF : v & 0xFFFF;
        // "QQ==" gives 0x410000 and passes as the byte 0x41; "QR==" gives 0x411000, whose spare
        // 0x1000 is refused, so no two texts decode to the same bytes.
        if (spare != 0) {
            const std::size_t last = data_len - 1;
            return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                   std::to_string(last) + ".";
        }
    }
    return out;
}

void Base64Stream::add(std::span<const std::uint8_t> bytes, std::string& out) {
    if (waiting_count_ > 0) {
        while (waiting_count_ < 3 && !bytes.empty()) {
            // `waiting_` has only two slots, so the third byte completes a local group instead of
            // being stored.
            if (waiting_count_ == 2) {
                const std::array<std::uint8_t, 3> group{waiting_[0], waiting_[1], bytes[0]};
                encode_into(group, out);
                waiting_count_ = 0;
                bytes = bytes.subspan(1);
                break;
            }
            waiting_[waiting_count_++] = bytes[0];
            bytes = bytes.subspan(1);
        }
        // The piece ran out before the group was full; going on would overwrite the waiting bytes.
        if (waiting_count_ > 0) return;
    }
    // Only whole groups are encoded, so no "=" lands mid-stream: of 8 bytes, 6 are encoded and 2
    // wait.
    const std::size_t whole = bytes.size() / 3 * 3;
    encode_into(bytes.first(whole), out);
    waiting_count_ = bytes.size() - whole;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), waiting_.begin());
}

// With nothing waiting, this appends nothing.
void Base64Stream::finish(std::string& out) {
    encode_into(std::span(waiting_).first(waiting_count_), out);
    waiting_count_ = 0;
}

// The result is a view into the caller's text, which must outlive it; all-blank text gives an
// empty view.
std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace lumorel::app
