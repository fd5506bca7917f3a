/*
 * Picks the Content-Type of a served path: the extension table is asked first, and the content is
 * looked at only when the table has no entry. The extension is lowercased before the lookup, so a
 * new table key must be lowercase as well. Results are views of string literals and stay valid for
 * as long as a caller keeps them.
 */
#include "src/shell/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace lumorel::shell {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kByExtension{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wasm", "application/wasm"},
}};

// The path is cut at its last slash before the dot is sought, or a dotted folder would count as an
// extension: "/v1.2/readme" gives "" and not "2/readme", while "/a/B.min.JS" gives "js".
std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Only the content is lowercased, so a `prefix` holding a capital letter would never match.
bool starts_with_ci(std::span<const std::uint8_t> content, std::string_view prefix) {
  if (content.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(content[i]) != prefix[i]) return false;
  }
  return true;
}

std::string_view sniff(std::span<const std::uint8_t> content) {
  std::size_t skip = 0;
  // The UTF-8 byte order mark goes before white space is skipped; left in place, it would make the
  // prefix tests below fail.
  if (content.size() >= 3 && content[0] == 0xEF && content[1] == 0xBB && content[2] == 0xBF) skip = 3;
  while (skip < content.size() && std::isspace(content[skip])) ++skip;
  const auto rest = content.subspan(skip);
  if (starts_with_ci(rest, "<!doctype html") || starts_with_ci(rest, "<html")) return "text/html; charset=utf-8";
  if (starts_with_ci(rest, "<svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> content) {
  const auto ext = lower_extension(path);
  for (const auto& [known, type] : kByExtension) {
    if (known == ext) return type;
  }
  return sniff(content);
}

bool is_html_type(std::string_view content_type) { return content_type.starts_with("text/html"); }

}  // namespace lumorel::shell
