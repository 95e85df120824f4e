#pragma once
// The model files the launch plan knows by name: the pinned Qwen4 base model, the measured
// Talvo-v2 model and the Qwen4 multi-token-prediction sidecar made for both.
#include <filesystem>
#include <string_view>

namespace vellumo::engine {

inline constexpr std::string_view kQwen4BaseFile = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
inline constexpr std::string_view kTalvoV2File = "Talvo-v2-Q4_K_M.gguf";
inline constexpr std::string_view kQwen4MtpSidecarFile = "mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";

// Whether the file name of `path` is `name`, ignoring ASCII case. Pure.
bool file_name_is(const std::filesystem::path& path, std::string_view name);

}  // namespace vellumo::engine
