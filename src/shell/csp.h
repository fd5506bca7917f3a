// The Content-Security-Policy header of an HTML page: the configured policy with the
// table's script hashes added to its script-src directive.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumorel::shell {

// Hashes are in the table's form ("sha256-<base64>") and are quoted as hash sources.
// A policy without a script-src directive comes back unchanged.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string> global_hashes,
                                      std::span<const std::string> page_hashes);

}  // namespace lumorel::shell
