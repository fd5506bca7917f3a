/*
 * Copies a policy one directive at a time and appends the quoted hashes, global ones before the
 * page's, to each script-src directive on the way.
 */
#include "src/shell/csp.h"

namespace lumorel::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The name must be followed by a space or the end, so "script-src-elem 'self'" does not count as
// script-src.
bool is_script_src(std::string_view directive) {
  constexpr std::string_view name = "script-src";
  directive = trim(directive);
  return directive.starts_with(name) && (directive.size() == name.size() || directive[name.size()] == ' ');
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string> global_hashes,
                                      std::span<const std::string> page_hashes) {
  std::string out;
  out.reserve(policy.size() + 48 * (global_hashes.size() + page_hashes.size()));
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const auto directive = policy.substr(start, end - start);
    out.append(directive);
    if (is_script_src(directive)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      for (const auto* list : {&global_hashes, &page_hashes}) {
        for (const auto& hash : *list) out.append(" '").append(hash).append("'");
      }
    }
    // Ends without adding a semicolon the policy lacked. After a trailing semicolon `start` equals
    // the size, so one empty directive is copied before the loop ends here.
    if (end == policy.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

}  // namespace lumorel::shell
