// A page message and a transfer's call headers, as a compromised page could send them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "src/shell/ipc.h"
#include "src/shell/scheme_call.h"
#include "tests/fuzz/fuzz_support.h"

using namespace lumorel::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto call = parse_call(input)) {
        FUZZ_CHECK(call->args.is_object());
        // What was kept prints and reads back as the same call.
        nlohmann::json again{{"cmd", call->command}, {"args", call->args}};
        auto reparsed = parse_call(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        FUZZ_CHECK(reparsed.has_value());
        (void)split_plugin_command(call->command);
    }
    // The same bytes as a transfer's headers: the call, and the length after a line break.
    const auto cut = input.find('\n');
    const auto head = read_transfer_head(input.substr(0, cut), cut == std::string_view::npos ? "" : input.substr(cut + 1));
    if (const auto* h = std::get_if<TransferHead>(&head)) {
        FUZZ_CHECK(h->length <= kMaxTransferBodyBytes);
        FUZZ_CHECK(h->call.args.is_object());
    }
    if (const auto decoded = percent_decode(input)) FUZZ_CHECK(decoded->size() <= input.size());
    return 0;
}
