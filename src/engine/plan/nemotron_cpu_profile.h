#pragma once
// Recognises the one benchmarked Nemotron 74B model file that has a measured CPU + RAM profile.
#include <cstdint>
#include <filesystem>

namespace vellumo::engine {

// True only when `context_tokens` is 65536, `size_bytes` lies between 19 GiB and 22 GiB
// inclusive, and the file name of `model_path` is "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf"
// compared without regard to ASCII letter case. Never fails.
bool is_nemotron74b_cpu_profile(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                                std::uint32_t context_tokens);

}  // namespace vellumo::engine
