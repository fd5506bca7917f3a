// An export's file name as the page gives it: what lands in "exports" is a plain name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/main/commands.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto name = lumorel::app::export_file_name(input);
    if (!name) return 0;
    FUZZ_CHECK(!name->empty());
    FUZZ_CHECK(*name != "." && *name != "..");
    FUZZ_CHECK(name->find_first_of("/\\") == std::string::npos);
    for (unsigned char c : *name) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    // It is the input's last component.
    FUZZ_CHECK(input.find(*name) != std::string_view::npos);
    const auto after = input.substr(input.rfind(*name) + name->size());
    for (char c : after) FUZZ_CHECK(c == '/' || c == '\\' || c == '.');
    return 0;
}
