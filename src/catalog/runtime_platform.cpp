/*
 * Holds the package-name tables for Windows and Linux x64 and the prefix-and-marker test that
 * applies them.
 */
#include "catalog/runtime_platform.h"

namespace vellumo::catalog {

bool AssetNameRule::matches(std::string_view name) const {
  return name.starts_with(prefix) && name.find(marker) != std::string_view::npos;
}

// Both CUDA rules share one marker, so the prefix alone tells them apart: a "cudart-llama-" name
// does not start with "llama-".
const RuntimePlatform kWindowsX64Runtime{
    .name = "Windows",
    .engine_file = "llama-server.exe",
    .cuda_engine = AssetNameRule{"llama-", "-bin-win-cuda-12.4-x64.zip"},
    .cuda_libraries = AssetNameRule{"cudart-llama-", "-bin-win-cuda-12.4-x64.zip"},
    .vulkan = {"llama-", "-bin-win-vulkan-x64.zip"},
    .cpu = {"llama-", "-bin-win-cpu-x64.zip"},
};

const RuntimePlatform kLinuxX64Runtime{
    .name = "Linux",
    .engine_file = "llama-server",
    .cuda_engine = std::nullopt,
    .cuda_libraries = std::nullopt,
    .vulkan = {"llama-", "-bin-ubuntu-vulkan-x64.tar.gz"},
    .cpu = {"llama-", "-bin-ubuntu-x64.tar.gz"},
};

}  // namespace vellumo::catalog
