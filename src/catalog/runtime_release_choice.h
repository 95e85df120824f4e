#pragma once
// The choice of one llama.cpp release for this machine: the CUDA 12.4 pair with working NVIDIA
// tools, the Vulkan build without them, the CPU build when no release has the wanted packages.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "catalog/runtime_platform.h"
#include "catalog/runtime_release_asset.h"

namespace vellumo::catalog {

enum class RuntimeBackend { cuda_12_4, vulkan, cpu };

// "cuda-12.4", "vulkan", "cpu": the label in progress texts and the version file.
std::string_view runtime_backend_label(RuntimeBackend backend);

struct RuntimeChoice {
  std::string tag;                    // the release's "tag_name" when a string, else empty
  ReleaseAsset main_package;          // the package that holds the engine
  std::optional<ReleaseAsset> cudart;  // the CUDA runtime libraries; only with cuda_12_4
  RuntimeBackend backend = RuntimeBackend::cpu;

  bool operator==(const RuntimeChoice&) const = default;
};

// Visits `releases` (GitHub's release list, newest first) in order. First pass: with NVIDIA
// tools, the first release holding both CUDA packages (a release with only one of them is
// passed over, Vulkan is never considered); without them, the first release holding a Vulkan
// package. Second pass, when the first chose nothing: the first CPU package of the first
// release that has one. None when neither pass finds a package or `releases` is no array.
// Only "tag_name" and "assets" of a release are read; drafts and pre-releases count like any.
std::optional<RuntimeChoice> choose_runtime_release(const nlohmann::json& releases,
                                                    bool nvidia_tools_present,
                                                    const RuntimePlatform& platform);

// "Selected {backend} runtime {tag} ({n} MB total)": n is the size of the main package plus
// that of the CUDA libraries, in MiB rounded to a whole number.
std::string selected_runtime_detail(const RuntimeChoice& choice);

}  // namespace vellumo::catalog
