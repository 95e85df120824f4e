#pragma once
// The page's files, carried inside the program: each file compressed on its own, with the hash
// sources of the page's scripts beside them. Made at build time from the page's folder; read
// from memory at run time, never from disk.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::shell {

// One file of the page. `key` is its URL path: "/" and the file's path inside the page's
// folder, e.g. "/index.html". `data` is the file as one raw brotli stream (RFC 7932, no
// container). Both view memory that outlives the set (the program's static data).
struct EmbeddedUiAsset {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// Hash sources are CSP source expressions: "'sha256-" + the base64 digest + "'".
using HashSources = std::vector<std::string>;

// The asset map (exact keys), the script hashes (one per script file, ascending) and the page
// hashes (for each HTML page, the hashes of its inline scripts). Immutable once made; every
// operation is safe from any thread.
class EmbeddedUiAssetSet {
 public:
  // REQUIRES: the keys of `assets` are distinct, and the memory they view outlives the set.
  EmbeddedUiAssetSet(std::span<const EmbeddedUiAsset> assets, HashSources script_hashes,
                     std::map<std::string, HashSources, std::less<>> page_hashes);

  // The file of the row whose key is exactly `key`, decompressed afresh on every call (no
  // cache); none when there is no such row or its stream does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;

  // Every row, in ascending key order, with its compressed bytes.
  std::vector<EmbeddedUiAsset> listing() const;

  // The hash sources a page served as `key` admits: the script hashes, then the page hashes
  // of `key` (none for a key that is not a page).
  HashSources hash_sources(std::string_view key) const;

 private:
  std::map<std::string_view, std::span<const std::uint8_t>, std::less<>> assets_;
  HashSources script_hashes_;
  std::map<std::string, HashSources, std::less<>> page_hashes_;
};

}  // namespace vellumo::shell
