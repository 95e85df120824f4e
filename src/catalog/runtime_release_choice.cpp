/*
 * Chooses a release and its packages in two passes over the same list, and words the choice for
 * display. The first pass wants the accelerated build that fits the machine, the second takes a
 * CPU build; both skip releases without an asset array. Each choice carries its own copies of the
 * tag and assets, so it does not depend on the JSON afterwards.
 */
#include "catalog/runtime_release_choice.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/saturating.h"

namespace vellumo::catalog {

namespace {

std::string tag_of(const nlohmann::json& release) {
  const auto tag = release.find("tag_name");
  return tag != release.end() && tag->is_string() ? tag->get<std::string>() : std::string();
}

// The pointer leads into `release` itself, so it is valid only while that JSON lives unchanged.
const nlohmann::json* assets_of(const nlohmann::json& release) {
  if (!release.is_object()) {
    return nullptr;
  }
  const auto assets = release.find("assets");
  return assets != release.end() && assets->is_array() ? &*assets : nullptr;
}

std::optional<RuntimeChoice> first_pass_choice(const nlohmann::json& release,
                                               const nlohmann::json& assets, bool nvidia,
                                               const RuntimePlatform& platform) {
  if (nvidia) {
    // Both packages are sought in the same release, so engine and libraries never come from
    // different tags. A platform without CUDA rules finds neither, which leaves only the CPU pass.
    auto engine = find_release_asset(assets, is_cuda_runtime_asset, platform);
    auto libraries = find_release_asset(assets, is_cudart_asset, platform);
    if (!engine || !libraries) {
      return std::nullopt;
    }
    return RuntimeChoice{tag_of(release), std::move(*engine), std::move(libraries),
                         RuntimeBackend::cuda_12_4};
  }
  auto vulkan = find_release_asset(assets, is_vulkan_runtime_asset, platform);
  if (!vulkan) {
    return std::nullopt;
  }
  return RuntimeChoice{tag_of(release), std::move(*vulkan), std::nullopt, RuntimeBackend::vulkan};
}

}  // namespace

std::string_view runtime_backend_label(RuntimeBackend backend) {
  switch (backend) {
    case RuntimeBackend::cuda_12_4:
      return "cuda-12.4";
    case RuntimeBackend::vulkan:
      return "vulkan";
    case RuntimeBackend::cpu:
      break;
  }
  return "cpu";
}

std::optional<RuntimeChoice> choose_runtime_release(const nlohmann::json& releases,
                                                    bool nvidia_tools_present,
                                                    const RuntimePlatform& platform) {
  if (!releases.is_array()) {
    return std::nullopt;
  }
  // This pass finishes the whole list before CPU builds are considered, so an older accelerated
  // release wins over a newer one with only a CPU package: with CPU in the first and Vulkan in the
  // second, a machine without NVIDIA tools gets the second.
  for (const nlohmann::json& release : releases) {
    if (const nlohmann::json* assets = assets_of(release)) {
      if (auto chosen = first_pass_choice(release, *assets, nvidia_tools_present, platform)) {
        return chosen;
      }
    }
  }
  for (const nlohmann::json& release : releases) {
    if (const nlohmann::json* assets = assets_of(release)) {
      if (auto cpu = find_release_asset(*assets, is_cpu_runtime_asset, platform)) {
        return RuntimeChoice{tag_of(release), std::move(*cpu), std::nullopt, RuntimeBackend::cpu};
      }
    }
  }
  return std::nullopt;
}

std::string selected_runtime_detail(const RuntimeChoice& choice) {
  // The sizes come from JSON and may be huge, hence the saturating sum. An unknown size counts as
  // 0, so the total can be too low. Example: 157286400 + 52428800 bytes is shown as 200 MB.
  const std::uint64_t bytes =
      saturating_add(choice.main_package.size, choice.cudart ? choice.cudart->size : 0);
  return fmt::format("Selected {} runtime {} ({:.0f} MB total)",
                     runtime_backend_label(choice.backend), choice.tag,
                     static_cast<double>(bytes) / 1048576.0);
}

}  // namespace vellumo::catalog
