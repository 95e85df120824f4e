#include "shell/assets/embedded_ui_asset_set.h"

#include <utility>

#include "shell/assets/brotli_stream.h"

namespace vellumo::shell {

EmbeddedUiAssetSet::EmbeddedUiAssetSet(std::span<const EmbeddedUiAsset> assets,
                                       HashSources script_hashes,
                                       std::map<std::string, HashSources, std::less<>> page_hashes)
    : script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {
  for (const EmbeddedUiAsset& asset : assets) assets_.emplace(asset.key, asset.data);
}

std::optional<std::string> EmbeddedUiAssetSet::lookup(std::string_view key) const {
  const auto found = assets_.find(key);
  if (found == assets_.end()) return std::nullopt;
  return decompress_brotli(found->second);
}

std::vector<EmbeddedUiAsset> EmbeddedUiAssetSet::listing() const {
  std::vector<EmbeddedUiAsset> rows;
  rows.reserve(assets_.size());
  for (const auto& [key, data] : assets_) rows.push_back({key, data});
  return rows;
}

HashSources EmbeddedUiAssetSet::hash_sources(std::string_view key) const {
  HashSources sources = script_hashes_;
  if (const auto page = page_hashes_.find(key); page != page_hashes_.end()) {
    sources.insert(sources.end(), page->second.begin(), page->second.end());
  }
  return sources;
}

}  // namespace vellumo::shell
