#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::shell {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes) {
  if (hashes.empty()) return std::string(csp);
  std::string out;
  std::size_t pos = 0;
  bool added = false;
  while (pos <= csp.size()) {
    std::size_t end = csp.find(';', pos);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view directive = csp.substr(pos, end - pos);
    out.append(directive);
    std::size_t first = directive.find_first_not_of(' ');
    if (!added && first != std::string_view::npos && directive.substr(first).starts_with("script-src")) {
      for (auto h : hashes) fmt::format_to(std::back_inserter(out), " {}", h);
      added = true;
    }
    if (end == csp.size()) break;
    out.push_back(';');
    pos = end + 1;
  }
  return out;
}

std::optional<std::vector<unsigned char>> decompress_asset(const EmbeddedAsset& asset) {
  std::vector<unsigned char> out(asset.original_size);
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size)
    return std::nullopt;
  return out;
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes,
                       std::string csp)
    : assets_(assets), page_csp_(csp_with_script_hashes(csp, script_hashes)) {}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (const auto& a : assets_)
    if (a.key == key) return &a;
  return nullptr;
}

TextResult<AssetResponse> AssetTable::serve(std::string_view raw) const {
  std::string_view path = raw.substr(0, raw.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string rel = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  if (rel.empty()) rel = "index.html";

  // A row whose stream does not decompress counts as absent.
  const EmbeddedAsset* found = nullptr;
  std::optional<std::vector<unsigned char>> bytes;
  auto take = [&](const std::string& key) {
    const EmbeddedAsset* a = find(key);
    if (!a) return false;
    bytes = decompress_asset(*a);
    if (!bytes) return false;
    found = a;
    return true;
  };
  bool fell_back = false;
  for (const std::string& key : {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html"}) {
    if (take(key)) break;
  }
  if (!found) {
    log::debug(log_target::kShell, "Asset `{}` not found; fallback to index.html", rel);
    take("/index.html");
    fell_back = true;
  }
  if (!found) return std::unexpected(fmt::format("asset not found: {}", rel));

  AssetResponse out;
  out.key = std::string(found->key);
  out.bytes = std::move(*bytes);
  out.mime = std::string(found->mime);
  if (ends_with(found->key, ".html")) out.csp = page_csp_;
  out.fell_back = fell_back;
  return out;
}

}  // namespace orevani::shell
