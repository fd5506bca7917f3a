// The machine key's text forms, as the key file holds them:
//   "DP1:" + Base64 of the blob that the system's data protection made (the form written
//          wherever a per-user secret store is reachable);
//   "RAW:" + Base64 of the key itself (written only where no secret store is reachable;
//          the key file is then owner-only);
//   any other text: the older bare Base64 of the key, read as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/os/os.h"

namespace lumorel::app {

inline constexpr std::string_view kProtectedTag = "DP1:";
inline constexpr std::string_view kRawTag = "RAW:";

// The entropy both data-protection calls pass: the build setting's ASCII text as its
// UTF-16LE code units without terminator.
std::vector<std::uint8_t> machine_key_entropy();

// The system's data protection unless a test stands in.
struct ProtectOps {
    std::function<os::ProtectResult(std::span<const std::uint8_t>, std::span<const std::uint8_t>)> protect =
        os::protect_data;
    std::function<os::ProtectResult(std::span<const std::uint8_t>, std::span<const std::uint8_t>)> unprotect =
        os::unprotect_data;
};

struct KeyTextResult {
    bool ok = false;
    std::string text;  // the answer, or the error text
};

// `data_b64`: Base64 of the key bytes (white space around it ignored).
KeyTextResult protect_machine_key(const ProtectOps& ops, std::string_view data_b64);
// `stored`: the key file's text; answers the Base64 of the key bytes.
KeyTextResult unprotect_machine_key(const ProtectOps& ops, std::string_view stored);

}  // namespace lumorel::app
