// Answers one request for a page file from the asset table. Pure: no GTK, no I/O, so
// the lookup order and the headers can be tested directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/shell/asset_table.h"
#include "src/shell/brotli.h"

namespace lumorel::shell {

struct AssetResponse {
  int status = 200;                 // 200, 404 (no such file) or 500 (a corrupt stream)
  std::string resolved_path;        // the table entry that answered; empty on 404
  std::string content_type;
  std::string content_security_policy;  // set on HTML responses only
  Bytes body;
};

inline constexpr std::string_view kAssetNotFound = "asset not found";

// A plain-text answer (the 404 and 500 bodies).
AssetResponse text_response(int status, std::string_view text);

// Percent-decodes the request path, drops trailing "/" and makes "" the skeleton.
std::string normalize_request_path(std::string_view raw_path);

// True when the last path segment carries a file extension ("/src/a.js", not "/today").
bool has_file_extension(std::string_view path);

// The table entry for a normalized path: the path itself, then with ".html", then with
// "/index.html" appended, and finally the page skeleton "/index.html" - the last only
// for paths without a file extension, so a missing script, stylesheet, font or data
// file is a 404 and never HTML.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view path);

AssetResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view raw_path);

}  // namespace lumorel::shell
