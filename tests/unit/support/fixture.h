// Helpers for tests that use the fixture page (tests/unit/fixtures/page).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "src/shell/asset_table.h"
#include "src/shell/brotli.h"

namespace lumorel::testing {

shell::AssetTable fixture_assets();  // generated from fixtures/page/files.json

inline std::filesystem::path fixture_dir() { return LUMOREL_FIXTURE_PAGE; }

inline shell::Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return shell::Bytes(std::istreambuf_iterator<char>(in), {});
}

// URL path -> file on disk, as the fixture's list names them.
inline std::map<std::string, std::filesystem::path> fixture_files() {
  std::ifstream in(fixture_dir() / "files.json");
  const auto list = nlohmann::json::parse(in);
  std::map<std::string, std::filesystem::path> out;
  for (const auto& [url, file] : list.items()) out[url] = fixture_dir() / file.get<std::string>();
  return out;
}

}  // namespace lumorel::testing
