// Ranged reads of a file whose bytes the input gives: the pieces at offsets k * length
// tile the file exactly when it is UTF-8 text, and some piece is refused when it is not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/shell/authority.h"
#include "src/shell/fs_plugin.h"
#include "tests/fuzz/fuzz_support.h"

using namespace lumorel::shell;
namespace fs = std::filesystem;

namespace {

// The test's own reference for what the host should refuse. Each turn of the loop consumes one
// whole character; empty text is valid.
bool is_utf8(const std::string& s) {
    // The decoder of the page (fatal UTF-8) in the form the host checks: shortest forms,
    // no surrogate halves, nothing past U+10FFFF.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only begin overlong two-byte forms, so starting at C2 spares n == 1 a
        // check on the decoded value.
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the character's last byte: for E2 82 alone, 0 + 2 >= 2 reports the
        // cut-off.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Catches what the lead byte cannot show: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and F4
        // 90 80 80 to 0x110000.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const fs::path app_data = lumorel::fuzz::scratch_folder() / "data";
    static const CommandAuthority authority = CommandAuthority::for_app();
    static const auto scopes = authority.decide("plugin:fs|read_text_file").scopes;
    static PathJudge judge({{"APPDATA", app_data}});
    fs::create_directories(app_data / "lumorel");
    // From 1 to 16, never 0, which would stop the loop below from advancing; a first byte of 37
    // gives 6.
    const std::uint64_t length = 1 + data[0] % 16;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the first read.
    std::ofstream(app_data / "lumorel" / "file", std::ios::binary | std::ios::trunc) << bytes;
    std::string joined;
    bool refused = false;
    std::uint64_t expected_start = 0;
    // Goes on past the end: 5 bytes with length 2 are read at 0, 2, 4 and 6.
    for (std::uint64_t offset = 0; offset <= bytes.size() + length; offset += length) {
        const nlohmann::json args{{"path", "lumorel/file"}, {"options", {{"baseDir", 1}, {"offset", offset}, {"length", length}}}};
        const auto r = run_fs_command(judge, scopes, "read_text_file", args);
        FUZZ_CHECK(r.has_value());
        if (!r->ok) {
            // Invalid text is the only accepted reason for a failure; any other error stops the
            // run.
            FUZZ_CHECK(r->error.find("not UTF-8") != std::string::npos);
            refused = true;
            continue;
        }
        const auto start = r->value["start"].get<std::uint64_t>();
        const auto end = r->value["end"].get<std::uint64_t>();
        FUZZ_CHECK(r->value["size"].get<std::uint64_t>() == bytes.size());
        FUZZ_CHECK(start <= end && end <= bytes.size());
        // A refused piece gives no end to continue from, so starts are compared only until the
        // first refusal. Up to then the pieces must join without gap or overlap, even where an
        // offset falls inside a character.
        if (!refused) {
            FUZZ_CHECK(start == expected_start);
            expected_start = end;
        }
        joined += r->value["text"].get<std::string>();
    }
    if (is_utf8(bytes)) {
        FUZZ_CHECK(!refused);
        FUZZ_CHECK(joined == bytes);
    } else {
        FUZZ_CHECK(refused);
    }
    return 0;
}
