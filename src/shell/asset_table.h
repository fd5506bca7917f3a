// The page's files, compiled into the executable as brotli streams.
//
// A table maps URL paths (beginning with "/") to streams; several paths may share one
// stream (the weights of a variable font). It also carries the script hashes that the
// content security policy admits: one per script file, in path order, and the hashes
// of each HTML page's inline scripts. The table only refers to the compressed bytes,
// which live in static storage for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorel::shell {

struct AssetStream {
  std::span<const std::uint8_t> compressed;
  std::size_t decoded_size = 0;
};

class AssetTable {
 public:
  using FileMap = std::map<std::string, std::size_t, std::less<>>;
  using PageHashes = std::map<std::string, std::vector<std::string>, std::less<>>;

  AssetTable() = default;
  // Throws std::invalid_argument when a path names a stream that does not exist.
  AssetTable(std::vector<AssetStream> streams, FileMap files, std::vector<std::string> script_hashes,
             PageHashes page_hashes);

  // The stream stored under exactly this path, or nullptr.
  const AssetStream* find(std::string_view path) const;

  const FileMap& files() const { return files_; }
  const std::vector<AssetStream>& streams() const { return streams_; }
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // The inline-script hashes of one HTML page; empty for any other path.
  std::span<const std::string> page_hashes(std::string_view html_path) const;
  const PageHashes& all_page_hashes() const { return page_hashes_; }

  bool empty() const { return files_.empty(); }

 private:
  std::vector<AssetStream> streams_;
  FileMap files_;
  std::vector<std::string> script_hashes_;
  PageHashes page_hashes_;
};

// Views a static byte string (a literal of the generated table) as bytes.
inline std::span<const std::uint8_t> as_bytes(const char* data, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(data), size};
}

}  // namespace lumorel::shell
