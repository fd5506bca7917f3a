/*
 * Turns a raw request path into a complete response. The path is decoded and trimmed, matched to a
 * table entry, and that entry's Brotli stream is decoded; the content type found for the result
 * then decides whether a policy is attached. A failed lookup or decoding ends in a plain-text
 * answer instead.
 */
#include "src/shell/asset_server.h"

#include "src/shell/content_type.h"
#include "src/shell/csp.h"

namespace lumorel::shell {
namespace {

constexpr std::string_view kSkeleton = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input: %41 gives 4 * 16 + 1 = 65, the letter A, while a
    // final %4 is copied as it is. The output is not decoded again, so %2541 becomes %41.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);  // a malformed escape stays as written
  }
  return out;
}

}  // namespace

std::string normalize_request_path(std::string_view raw_path) {
  // Decoding comes first, so an encoded slash at the end is trimmed too: /today%2F becomes /today.
  std::string path = percent_decode(raw_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::string(kSkeleton);
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

bool has_file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The dot may be neither first nor last in the name, so /.env and /file. count as having no
  // extension.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view path) {
  std::string candidate(path);
  if (table.find(candidate)) return candidate;
  for (std::string_view suffix : {std::string_view(".html"), std::string_view("/index.html")}) {
    std::string with_suffix = candidate + std::string(suffix);
    if (table.find(with_suffix)) return with_suffix;
  }
  if (!has_file_extension(path) && table.find(kSkeleton)) return std::string(kSkeleton);
  return std::nullopt;
}

AssetResponse text_response(int status, std::string_view text) {
  AssetResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body.assign(text.begin(), text.end());
  return response;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view raw_path) {
  const auto resolved = resolve_asset_path(table, normalize_request_path(raw_path));
  if (!resolved) return text_response(404, kAssetNotFound);
  // The entry is there to dereference, because resolve_asset_path returns only paths it has found
  // in the table.
  auto body = brotli_decode(*table.find(*resolved));
  if (!body) return text_response(500, "asset could not be decoded");
  AssetResponse response;
  response.resolved_path = *resolved;
  response.content_type = content_type_for(*resolved, *body);
  if (is_html_type(response.content_type)) {
    response.content_security_policy =
        policy_with_script_hashes(policy, table.script_hashes(), table.page_hashes(*resolved));
  }
  // Moved last, because content_type_for is given the body above.
  response.body = std::move(*body);
  return response;
}

}  // namespace lumorel::shell
