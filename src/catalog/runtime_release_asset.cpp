/*
 * Picks one downloadable file out of a release's JSON asset array and checks the form of digest
 * texts. The search asks the rule it is handed, such as one of the four name tests here, about
 * each element with a usable name and address, and copies the first match into a ReleaseAsset. A
 * missing or odd size or digest does not disqualify an element; it falls back to 0 or to empty
 * text.
 */
#include "catalog/runtime_release_asset.h"

#include <nlohmann/json.hpp>

#include "core/ascii_case.h"

namespace vellumo::catalog {

namespace {

bool matches(const std::optional<AssetNameRule>& rule, std::string_view name) {
  return rule && rule->matches(name);
}

std::uint64_t size_of(const nlohmann::json& asset) {
  const auto found = asset.find("size");
  if (found == asset.end() || !found->is_number_integer()) {
    return 0;
  }
  // Unsigned values also count as integers in nlohmann, so they are read first: taken as int64, a
  // size above 2^63 - 1 would not fit and could come out negative.
  if (found->is_number_unsigned()) {
    return found->get<std::uint64_t>();
  }
  const auto value = found->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::string text_or_empty(const nlohmann::json& asset, const char* key) {
  const auto found = asset.find(key);
  return found != asset.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool is_cuda_runtime_asset(std::string_view name, const RuntimePlatform& platform) {
  return matches(platform.cuda_engine, name);
}

bool is_cudart_asset(std::string_view name, const RuntimePlatform& platform) {
  return matches(platform.cuda_libraries, name);
}

bool is_vulkan_runtime_asset(std::string_view name, const RuntimePlatform& platform) {
  return platform.vulkan.matches(name);
}

bool is_cpu_runtime_asset(std::string_view name, const RuntimePlatform& platform) {
  return platform.cpu.matches(name);
}

std::optional<ReleaseAsset> find_release_asset(const nlohmann::json& assets, AssetRule rule,
                                               const RuntimePlatform& platform) {
  if (!assets.is_array()) {
    return std::nullopt;
  }
  for (const nlohmann::json& asset : assets) {
    if (!asset.is_object()) {
      continue;
    }
    const auto name = asset.find("name");
    const auto url = asset.find("browser_download_url");
    // The order matters: get_ref throws on a value that is not a string, so the rule is asked only
    // after the kind checks.
    if (name == asset.end() || !name->is_string() || url == asset.end() || !url->is_string() ||
        !rule(name->get_ref<const std::string&>(), platform)) {
      continue;
    }
    return ReleaseAsset{.name = name->get<std::string>(),
                        .browser_download_url = url->get<std::string>(),
                        .size = size_of(asset),
                        .digest = text_or_empty(asset, "digest")};
  }
  return std::nullopt;
}

std::optional<std::string> sha256_of_digest(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  // The exact length, 7 + 64 = 71 characters, is settled here, so the loop below has only the
  // digits to check.
  if (!digest.starts_with(kPrefix) || digest.size() != kPrefix.size() + 64) {
    return std::nullopt;
  }
  std::string hex(digest.substr(kPrefix.size()));
  for (char& c : hex) {
    c = core::ascii_lower(c);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return hex;
}

}  // namespace vellumo::catalog
