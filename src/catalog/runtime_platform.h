#pragma once
// The llama.cpp builds a platform runs: how their release packages are named and what the
// engine file inside them is called. The tables of every platform are plain data, so the
// release selection can be checked for each of them on any machine; this_runtime_platform()
// is the one the program was built for.
#include <optional>
#include <string_view>

namespace vellumo::catalog {

// A package name rule: the name starts with `prefix` and contains `marker` anywhere (a test of
// containment, not of the ending). Both tests are byte for byte and case-sensitive.
struct AssetNameRule {
  std::string_view prefix;
  std::string_view marker;

  bool matches(std::string_view name) const;
};

struct RuntimePlatform {
  std::string_view name;         // the word in the texts about releases: "Windows", "Linux"
  std::string_view engine_file;  // the engine inside a package: "llama-server.exe", ...
  // The CUDA 12.4 engine and its runtime library package; none where no CUDA build is
  // released for the platform.
  std::optional<AssetNameRule> cuda_engine;
  std::optional<AssetNameRule> cuda_libraries;
  AssetNameRule vulkan;
  AssetNameRule cpu;
};

// Windows x64: ZIP packages, "llama-<tag>-bin-win-vulkan-x64.zip" and so on, the CUDA
// libraries in "cudart-llama-bin-win-cuda-12.4-x64.zip".
extern const RuntimePlatform kWindowsX64Runtime;
// Linux x64: the Ubuntu builds, gzip-compressed tar packages "llama-<tag>-bin-ubuntu-x64.tar.gz"
// (CPU) and "llama-<tag>-bin-ubuntu-vulkan-x64.tar.gz"; no CUDA build is released.
extern const RuntimePlatform kLinuxX64Runtime;

// The platform this program was built for (one of the tables above).
const RuntimePlatform& this_runtime_platform();

}  // namespace vellumo::catalog
