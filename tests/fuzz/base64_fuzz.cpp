// Base64 of machine keys and exports: round trips, the canonical form, and the stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/main/base64.h"
#include "tests/fuzz/fuzz_support.h"

using namespace lumorel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string encoded = base64_encode(bytes);
    FUZZ_CHECK(encoded.size() % 4 == 0);
    const auto back = base64_decode(encoded);
    FUZZ_CHECK(std::holds_alternative<std::vector<std::uint8_t>>(back));
    FUZZ_CHECK(std::get<std::vector<std::uint8_t>>(back) == std::vector<std::uint8_t>(data, data + size));

    // The input as a text: decoded only in the canonical form, which encodes back to itself.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = base64_decode(text);
    if (const auto* plain = std::get_if<std::vector<std::uint8_t>>(&decoded)) FUZZ_CHECK(base64_encode(*plain) == text);
    else FUZZ_CHECK(!std::get<std::string>(decoded).empty());

    // The stream, in pieces whose sizes the input's bytes give, equals the whole.
    Base64Stream stream;
    std::string streamed;
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 7);
        stream.add(bytes.subspan(at, piece), streamed);
        at += piece;
    }
    stream.finish(streamed);
    FUZZ_CHECK(streamed == encoded);
    (void)trim_ascii(text);
    return 0;
}
