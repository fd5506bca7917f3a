/*
 * Checks once, at construction, that each path's index falls inside the stream list, so find can
 * later index streams_ without a bounds check of its own.
 */
#include "src/shell/asset_table.h"

#include <stdexcept>

namespace lumorel::shell {

AssetTable::AssetTable(std::vector<AssetStream> streams, FileMap files, std::vector<std::string> script_hashes,
                       PageHashes page_hashes)
    : streams_(std::move(streams)),
      files_(std::move(files)),
      script_hashes_(std::move(script_hashes)),
      page_hashes_(std::move(page_hashes)) {
  for (const auto& [path, index] : files_) {
    if (index >= streams_.size()) throw std::invalid_argument("asset " + path + " names a missing stream");
  }
}

const AssetStream* AssetTable::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &streams_[it->second];
}

std::span<const std::string> AssetTable::page_hashes(std::string_view html_path) const {
  auto it = page_hashes_.find(html_path);
  // A page that is not listed and a page listed with no hashes both give an empty span.
  if (it == page_hashes_.end()) return {};
  return it->second;
}

}  // namespace lumorel::shell
