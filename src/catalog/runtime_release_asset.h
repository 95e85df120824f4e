#pragma once
// One downloadable file of a llama.cpp release, read from GitHub's release list, and the rules
// that tell which package a file is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "catalog/runtime_platform.h"

namespace vellumo::catalog {

// An element of a release's "assets" array.
struct ReleaseAsset {
  std::string name;                  // "name"
  std::string browser_download_url;  // "browser_download_url"
  std::uint64_t size = 0;  // "size" when it is a non-negative JSON integer, else 0
  std::string digest;      // "digest" when it is a JSON string ("sha256:<hex>"), else empty

  bool operator==(const ReleaseAsset&) const = default;
};

// The package rules of `platform` applied to an asset name. A platform without a CUDA build
// matches no name with the CUDA rules.
bool is_cuda_runtime_asset(std::string_view name, const RuntimePlatform& platform);
bool is_cudart_asset(std::string_view name, const RuntimePlatform& platform);
bool is_vulkan_runtime_asset(std::string_view name, const RuntimePlatform& platform);
bool is_cpu_runtime_asset(std::string_view name, const RuntimePlatform& platform);

using AssetRule = bool (*)(std::string_view name, const RuntimePlatform& platform);

// The first element of `assets` (a JSON array; anything else holds none) whose "name" is a
// string that satisfies `rule` and whose "browser_download_url" is a string. Elements that are
// not objects or whose keys are missing or of other kinds are passed over.
std::optional<ReleaseAsset> find_release_asset(const nlohmann::json& assets, AssetRule rule,
                                               const RuntimePlatform& platform);

// The 64 lower-case hex digits of a "sha256:<64 hex digits>" digest (either case accepted);
// none for any other text, an empty one included.
std::optional<std::string> sha256_of_digest(std::string_view digest);

}  // namespace vellumo::catalog
