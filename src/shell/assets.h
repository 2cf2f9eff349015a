#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::shell {

// One file of the front-end build, built into the executable as a brotli stream.
struct EmbeddedAsset {
  std::string_view key;  // path inside the build output with a leading "/"
  const unsigned char* data;  // the compressed bytes
  std::size_t size;           // of the compressed bytes
  std::size_t original_size;  // of the file as built
  std::string_view mime;
};

// The generated table of this build and the script hashes ("'sha256-…'") of its .js files.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

struct AssetResponse {
  std::string key;
  std::vector<unsigned char> bytes;  // the file as built
  std::string mime;
  std::string csp;  // empty for anything but a page
  bool fell_back = false;
};

// Serves the application scheme from a table; nothing is read from disk.
class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes, std::string csp);

  // `path` is the request URL's path (a query or fragment is cut off here).
  TextResult<AssetResponse> serve(std::string_view path) const;
  const EmbeddedAsset* find(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::string page_csp_;
};

// The file of a table row; nothing when its stream does not decompress to the recorded size.
std::optional<std::vector<unsigned char>> decompress_asset(const EmbeddedAsset& asset);

// The configured policy with each script hash appended to its script-src directive.
std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes);
// Percent escapes decoded; an invalid escape stays as written.
std::string percent_decode(std::string_view text);

}  // namespace orevani::shell
